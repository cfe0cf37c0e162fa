// tilloro: send files to a printer, ask it for its status, list the
// printers attached and watch USB devices come and go, from a shell.
//
// Every command takes a printer address (TilloroApi.h: tcp://HOST,
// serial:DEVICE?baud=N, lpt:DEVICE, usb:, usb://VVVV:PPPP, queue:NAME) and
// reports a failure with TilloroEx's reason for it. Exit codes are listed
// in usage(). The --help texts are also the source of the man pages
// (help2man at build time), so they are written as a manual would be.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "TilloroApi.h"
#include "print_command.h"

int spoolCommand(int argc, char** argv);  // spool_command.cpp

namespace {

using Json = nlohmann::ordered_json;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;      // send: not every byte went; status: the printer reports a problem
constexpr int kExitUnreachable = 2;  // the printer cannot be opened or does not answer
constexpr int kExitPartlyKnown = 3;  // status: no problem reported, paper or error state not known
constexpr int kExitUsage = 64;       // bad command line
constexpr int kExitInput = 66;       // an input file cannot be read

constexpr size_t kChunk = 4096;

const char* program = "tilloro";

void usage(FILE* out) {
    std::fprintf(out,
        "usage: tilloro COMMAND [OPTIONS] ...\n"
        "\n"
        "Commands:\n"
        "  send ADDRESS [FILE...]   send the files (standard input when none) to the printer\n"
        "  print ADDRESS FILE...    print text files and images as a receipt\n"
        "  spool add|list|run|resolve DIR ...  keep receipts in a spool until they print\n"
        "  status ADDRESS           ask the printer for its status (DLE EOT 1 to 4)\n"
        "  list                     list the printers attached (and, on request, on the network)\n"
        "  watch                    print USB arrivals and removals until interrupted\n"
        "\n"
        "Run 'tilloro COMMAND --help' for the options of each. 'tilloro --version' (or\n"
        "'tilloro COMMAND --version') prints the version.\n"
        "\n"
        "Printer addresses:\n"
        "  tcp://HOST[:PORT][?timeout=MS]            a network printer's raw port (9100)\n"
        "  serial:DEVICE[?baud=N][&data=7|8][&parity=none|even|odd][&stop=1|2]  (9600)\n"
        "        [&flow=none|rtscts|dtrdsr|xonxoff][&timeout=MS]\n"
        "  lpt:DEVICE[?timeout=MS]                   a parallel port or printer device\n"
        "  usb: | usb://VVVV:PPPP [?serial=S]        the first USB printer, or by ids\n"
        "  queue:NAME                                a print queue of the system's spooler\n"
        "\n"
        "Exit codes:\n"
        "  0   success (status: online, with paper, no error)\n"
        "  1   send: not every byte was taken; status: the printer reports a problem\n"
        "  2   the printer cannot be opened, or does not answer, or the driver named\n"
        "      with --driver cannot be loaded\n"
        "  3   status: the printer reports no problem but did not tell its paper or\n"
        "      error state (it answered DLE EOT 1 only): they are unknown\n"
        "  64  bad command line (an unknown option, a malformed printer address)\n"
        "  66  an input file cannot be read\n"
        "\n"
        "Set TILLORO_DEBUG=1 to see each step and its reason on standard error.\n");
}

[[noreturn]] void fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(code);
}

std::string reason() {
    const char* message = TlLastErrorMessage();
    return message && *message ? message : "no reason given";
}

void printVersion() { std::printf("tilloro %s\n", TILLORO_VERSION_STRING); }

// After getopt_long has said what was wrong with the command line.
[[noreturn]] void usageError(const char* command) {
    std::fprintf(stderr, "Run 'tilloro %s --help' for its options.\n", command);
    std::exit(kExitUsage);
}

// The number an option gives, from min to max; a usage error otherwise.
long numberOption(const char* command, const char* what, const char* text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE)
        fail(kExitUsage, std::string(command) + ": bad " + what + " \"" + text + "\": not a number");
    if (value < min || value > max) {
        fail(kExitUsage, std::string(command) + ": bad " + what + " \"" + text + "\": give a number from " +
                             std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

// Binds the driver library named with --driver (nothing when none is).
// Returns why it cannot be, or "". TilloroEx itself falls back on its
// default library then; the tools do not: the user asked for this one.
std::string driverProblem(const char* driver) {
    if (!driver) return std::string();
    const int bound = TlApiInitA(driver);
    std::string said = TlLastErrorMessage() ? TlLastErrorMessage() : "";
    if (bound == 1 && said.empty()) return std::string();
    const size_t fallback = said.find("; bound ");  // what the library did instead
    if (fallback != std::string::npos) said.erase(fallback);
    return "cannot load the driver library " + std::string(driver) + ": " +
           (said.empty() ? "no reason given" : said);
}

void bindDriver(const char* driver) {
    const std::string problem = driverProblem(driver);
    if (!problem.empty()) fail(kExitUnreachable, problem);
}

// A malformed address is a mistake on the command line, not a printer
// that cannot be reached.
int openFailureCode() {
    return TlLastError() == TL_ERROR_BAD_ARGUMENT ? kExitUsage : kExitUnreachable;
}

StreamHandle openPrinter(const char* command, const char* address) {
    StreamHandle printer = TlOpenUriA(address);
    if (!printer) {
        const int code = openFailureCode();
        fail(code, std::string(command) + ": " +
                       (code == kExitUsage ? reason() + " (see 'tilloro --help' for printer addresses)"
                                           : std::string("cannot open ") + address + ": " + reason()));
    }
    return printer;
}

// Options every command shares: --driver FILE.
struct Common {
    const char* driver = nullptr;
};

// Device strings (serial numbers, makers, paths) are the device's own:
// shown on a terminal they must not carry escape sequences or line breaks,
// nor bytes that are no text. One filter for everything printed from them:
// control characters (C0, DEL, C1) become spaces, bytes that are not
// UTF-8 become U+FFFD.
long decodeUtf8(const unsigned char* p, int& length) {
    const unsigned char lead = p[0];
    length = 1;
    if (lead < 0x80) return lead;
    int extra;
    long code, least;
    if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07, least = 0x10000;
    else return -1;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;  // the terminating NUL ends it too
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    length = extra + 1;
    return code;
}

std::string printable(const char* text) {
    std::string out;
    for (auto p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p;) {
        int length = 1;
        const long code = decodeUtf8(p, length);
        if (code < 0) out += "\xEF\xBF\xBD";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) out += ' ';
        else out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        p += length;
    }
    return out;
}

// JSON text for value: whatever bytes a device string holds, the output
// is valid JSON (bytes that are not UTF-8 become U+FFFD).
std::string jsonText(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- send ------------------------------------------------------------------

std::string size(double bytes) {
    char text[32];
    if (bytes < 1024) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
    return text;
}

class Progress {
public:
    Progress(bool shown, double total) : shown_(shown), total_(total), start_(Clock::now()) {}

    void update(double sent, bool last = false) {
        if (!shown_) return;
        const auto now = Clock::now();
        if (!last && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? sent / seconds : 0;
        char line[160];
        if (total_ > 0) {
            const double part = sent / total_;
            const int filled = static_cast<int>(part * 20);
            std::string bar(static_cast<size_t>(filled), '#');
            bar.resize(20, ' ');
            const double left = rate > 0 ? (total_ - sent) / rate : 0;
            std::snprintf(line, sizeof line, "\r[%s] %3.0f%%  %s of %s  %s/s  %d:%02d left ",
                          bar.c_str(), part * 100, size(sent).c_str(), size(total_).c_str(),
                          size(rate).c_str(), static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%s  %s/s ", size(sent).c_str(), size(rate).c_str());
        }
        std::fputs(line, stderr);
        if (last) std::fputs("\n", stderr);
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    double total_;
    Clock::time_point start_;
    Clock::time_point drawn_{};
};

int sendCommand(int argc, char** argv) {
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool quiet = false;
    for (int c; (c = getopt_long(argc, argv, "d:qhV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'q': quiet = true; break;
        case 'V': printVersion(); return kExitOk;
        case 'h':
            std::printf(
                "usage: tilloro send [OPTIONS] ADDRESS [FILE...]\n"
                "\n"
                "Sends the bytes of each FILE in turn, or of standard input when there is\n"
                "none (or for a FILE named -), to the printer at ADDRESS, unchanged. Every\n"
                "FILE is opened before the printer is: a missing file or a directory stops\n"
                "the command before anything is sent. Exits 0 only when every byte was\n"
                "handed over and the connection closed, and then says on standard error\n"
                "what went where (\"tilloro: sent 1234 bytes from 2 files to ADDRESS\");\n"
                "otherwise prints why and exits 1 (not every byte was taken), 2 (the\n"
                "printer cannot be opened), 64 (a malformed address) or 66 (a file cannot\n"
                "be read). On a terminal a progress line (bytes, rate, time left) is shown\n"
                "on standard error.\n"
                "\n"
                "  -d, --driver FILE   use this printer driver library (an error when it\n"
                "                      cannot be loaded)\n"
                "  -q, --quiet         no progress line and no line on success\n"
                "  -h, --help          this text\n"
                "  -V, --version       the version\n");
            return kExitOk;
        default: usageError("send");
        }
    }
    if (optind >= argc) fail(kExitUsage, "send: no printer address (see 'tilloro send --help')");
    const char* address = argv[optind++];
    std::vector<std::string> files(argv + optind, argv + argc);

    double total = 0;
    std::vector<FILE*> inputs;
    if (files.empty()) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        inputs.push_back(stdin);
    } else {
        for (const std::string& name : files) {
            // Every input is checked before the printer is opened, so that
            // a bad name late in the list sends nothing.
            if (name == "-") {  // standard input, as for no file at all
#ifdef _WIN32
                _setmode(_fileno(stdin), _O_BINARY);
#endif
                inputs.push_back(stdin);
                continue;
            }
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f) fail(kExitInput, "send: cannot read " + name + ": " + std::strerror(errno));
            struct stat st;
            const bool known = fstat(fileno(f), &st) == 0;
            if (known && (st.st_mode & S_IFMT) == S_IFDIR)
                fail(kExitInput, "send: cannot read " + name + ": it is a directory");
            if (known && (st.st_mode & S_IFMT) == S_IFREG) total += static_cast<double>(st.st_size);
            inputs.push_back(f);
        }
    }
    bindDriver(common.driver);
    StreamHandle printer = openPrinter("send", address);
    Progress progress(!quiet && isatty(fileno(stderr)), files.empty() ? 0 : total);
    double sent = 0;
    char chunk[kChunk];
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (;;) {
            const size_t n = std::fread(chunk, 1, sizeof chunk, inputs[i]);
            if (n > 0) {
                const int taken = TlWrite(printer, chunk, static_cast<int>(n));
                if (taken > 0) sent += taken;
                if (taken != static_cast<int>(n)) {
                    const std::string why = reason();
                    progress.update(sent, true);
                    TlAbandon(printer);  // a print queue's job with a gap must not print
                    fail(kExitProblem, "send: " + std::string(address) + ": stopped after " +
                                           std::to_string(static_cast<long long>(sent)) +
                                           " bytes were handed over: " + why);
                }
                progress.update(sent);
            }
            if (n < sizeof chunk) {
                if (std::ferror(inputs[i])) {
                    TlAbandon(printer);  // a print queue's job stops here, unprinted
                    fail(kExitInput, "send: cannot read " +
                                         (files.empty() ? std::string("standard input") : files[i]));
                }
                break;
            }
        }
        if (inputs[i] != stdin) std::fclose(inputs[i]);
    }
    progress.update(sent, true);
    TlClose(printer);  // waits, within the timeout, for the printer to take the rest
    // The close records why when it cannot confirm that the printer (or a
    // print queue's spooler) took the whole job.
    if (TlLastError() != TL_ERROR_NONE)
        fail(kExitProblem, "send: " + std::string(address) + ": the job failed: " + reason());
    if (!quiet) {  // what went where, as lp says it
        const std::string from = files.empty() ? "standard input"
                                 : files.size() == 1 ? files[0]
                                                     : std::to_string(files.size()) + " files";
        std::fprintf(stderr, "%s: sent %.0f bytes from %s to %s\n", program, sent, from.c_str(), address);
    }
    return kExitOk;
}

// ---- status ----------------------------------------------------------------

const char* flagText(int flag) { return flag < 0 ? "unknown" : flag ? "yes" : "no"; }
Json flagJson(int flag) { return flag < 0 ? Json(nullptr) : Json(flag != 0); }

std::string hexByte(int byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

// What a status request found out: the status (nothing known when it
// failed), where it came from, or why there is none.
struct StatusAnswer {
    TlPrinterStatus status;
    bool fromPort = false;
    int portStatus = -1;  // the port status byte, when the flags came from it
    std::string failure;  // "" when the printer answered
    int exitCode = kExitOk;
};

// Whether address names a print queue ("queue:NAME"; the scheme in any
// case).
bool isQueueAddress(const char* address) {
    const char scheme[] = "queue:";
    for (size_t i = 0; i + 1 < sizeof scheme; ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    }
    return true;
}

StatusAnswer askStatus(const char* driver, const char* address, int timeout) {
    StatusAnswer a;
    TlClearStatus(&a.status);
    a.failure = driverProblem(driver);
    if (!a.failure.empty()) {
        a.exitCode = kExitUnreachable;
        return a;
    }
    // Opening a print queue begins a job, which the close would hand to
    // the spooler: asking a queue would print an empty job.
    if (isQueueAddress(address)) {
        a.failure = std::string(address) +
                    " has no status to ask: a print queue takes jobs only (the printer driver "
                    "does not tell the spooler's state of it)";
        a.exitCode = kExitUnreachable;
        return a;
    }
    StreamHandle printer = TlOpenUriA(address);
    if (!printer) {
        a.exitCode = openFailureCode();
        a.failure = (a.exitCode == kExitUsage ? std::string() : std::string("cannot open ") + address + ": ") +
                    reason();
        return a;
    }
    const int answered = TlQueryStatus(printer, timeout, &a.status);
    const std::string why = reason();
    a.fromPort = answered > 0 && (a.status.answered & TL_ANSWERED_PORT_STATUS);
    a.portStatus = a.fromPort ? TlPortStatus(printer) : -1;
    TlClose(printer);
    if (answered <= 0) {
        TlClearStatus(&a.status);
        a.failure = std::string(address) + ": " + why;
        a.exitCode = kExitUnreachable;
        return a;
    }
    const TlPrinterStatus& s = a.status;
    if (s.online == 0 || s.coverOpen == 1 || s.paperOut == 1 || s.error == 1) a.exitCode = kExitProblem;
    else if (s.paperOut < 0 || s.error < 0) a.exitCode = kExitPartlyKnown;
    return a;
}

// Every field of the text output; when the printer could not be asked,
// "error" is the reason and every other field null.
Json statusJson(const char* address, const StatusAnswer& a) {
    const TlPrinterStatus& s = a.status;
    const bool answered = a.failure.empty();
    Json raw = Json::array();
    for (int n = 0; n < 4; ++n) raw.push_back((s.answered & (1 << n)) ? Json(hexByte(s.raw[n])) : Json(nullptr));
    Json out;
    out["address"] = address;
    out["online"] = flagJson(s.online);
    out["cover_open"] = flagJson(s.coverOpen);
    out["paper_near_end"] = flagJson(s.paperNearEnd);
    out["paper_out"] = flagJson(s.paperOut);
    out["error"] = answered ? flagJson(s.error) : Json(a.failure);
    out["recoverable_error"] = flagJson(s.recoverableError);
    out["unrecoverable_error"] = flagJson(s.unrecoverableError);
    out["autocutter_error"] = flagJson(s.autocutterError);
    out["mechanical_error"] = flagJson(s.mechanicalError);
    out["drawer"] = flagJson(s.drawer);
    out["feed_button"] = flagJson(s.feedButton);
    out["raw"] = raw;
    out["source"] = !answered ? Json(nullptr) : Json(a.fromPort ? "port_status" : "status_replies");
    out["port_status"] = a.portStatus >= 0 ? Json(hexByte(a.portStatus)) : Json(nullptr);
    return out;
}

void printStatusText(const StatusAnswer& a) {
    const TlPrinterStatus& s = a.status;
    std::printf("%s\n", a.fromPort ? "from the port status (the printer sent no status reply)"
                                   : "from the printer's status replies");
    std::printf("online:          %s\n", flagText(s.online));
    std::printf("cover open:      %s\n", flagText(s.coverOpen));
    std::printf("paper near end:  %s\n", flagText(s.paperNearEnd));
    std::printf("paper out:       %s\n", flagText(s.paperOut));
    std::printf("error:           %s", flagText(s.error));
    if (s.error == 1) {
        std::printf(" (%s%s%s%s)", s.recoverableError == 1 ? "recoverable " : "",
                    s.unrecoverableError == 1 ? "unrecoverable " : "",
                    s.autocutterError == 1 ? "autocutter " : "", s.mechanicalError == 1 ? "mechanical" : "");
    }
    std::printf("\ndrawer signal:   %s\n", s.drawer < 0 ? "unknown" : s.drawer ? "high" : "low");
    std::printf("feed button:     %s\n", flagText(s.feedButton));
    if (a.fromPort) {
        if (a.portStatus >= 0) std::printf("port status:     %02X\n", a.portStatus);
    } else {
        std::printf("raw replies:    ");
        for (int n = 0; n < 4; ++n) {
            if (s.answered & (1 << n)) std::printf(" %02X", s.raw[n]);
            else std::printf(" --");
        }
        std::printf("\n");
    }
}

int statusCommand(int argc, char** argv) {
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool json = false;
    int timeout = 2000;
    for (int c; (c = getopt_long(argc, argv, "d:jt:hV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'j': json = true; break;
        case 't': timeout = static_cast<int>(numberOption("status", "timeout", optarg, 1, 600000)); break;
        case 'V': printVersion(); return kExitOk;
        case 'h':
            std::printf(
                "usage: tilloro status [OPTIONS] ADDRESS\n"
                "\n"
                "Asks the printer at ADDRESS for its real-time status (DLE EOT 1 to 4) and\n"
                "prints what it answered: online, cover open, paper near end, paper out,\n"
                "error (and which: recoverable, unrecoverable, autocutter, mechanical),\n"
                "drawer signal, feed button, and the raw replies in hex, each \"unknown\"\n"
                "where the printer did not tell it. A USB or parallel printer that sends\n"
                "nothing back is reported from its port status instead, which tells only\n"
                "on line, paper out and error; the output says which of the two it came\n"
                "from. A print queue (queue:NAME) has no status to ask.\n"
                "\n"
                "Exit codes: 0 when it is online with paper and no error; 1 when it\n"
                "reports a problem (offline, cover open, paper out, an error); 2 when it\n"
                "cannot be opened or tells nothing; 3 when it reports no problem but its\n"
                "paper or error state is unknown (a printer that answers DLE EOT 1 only);\n"
                "64 for a bad command line or a malformed address.\n"
                "\n"
                "  -d, --driver FILE   use this printer driver library (an error when it\n"
                "                      cannot be loaded)\n"
                "  -j, --json          print one JSON object, always, even when the printer\n"
                "                      cannot be asked: address; online, cover_open,\n"
                "                      paper_near_end, paper_out, error, recoverable_error,\n"
                "                      unrecoverable_error, autocutter_error,\n"
                "                      mechanical_error, drawer (pin high), feed_button\n"
                "                      (true/false, null where not known); raw (the four\n"
                "                      replies as hex strings, null where none); source\n"
                "                      (\"status_replies\" or \"port_status\") and port_status\n"
                "                      (hex string, or null). When the printer cannot be\n"
                "                      opened or does not answer, error is the reason (a\n"
                "                      string) and every other field is null.\n"
                "  -t, --timeout MS    wait at most MS milliseconds in all (default 2000)\n"
                "  -h, --help          this text\n"
                "  -V, --version       the version\n");
            return kExitOk;
        default: usageError("status");
        }
    }
    if (optind + 1 != argc)
        fail(kExitUsage, "status: give one printer address (see 'tilloro status --help')");
    const char* address = argv[optind];
    const StatusAnswer answer = askStatus(common.driver, address, timeout);
    if (json) std::printf("%s\n", jsonText(statusJson(address, answer)).c_str());
    if (!answer.failure.empty()) fail(answer.exitCode, "status: " + answer.failure);
    if (!json) printStatusText(answer);
    return answer.exitCode;
}

// ---- list ------------------------------------------------------------------

const char* const kFieldKeys[TL_FIELD_COUNT] = {"kind",         "address", "vendor_id", "product_id", "serial",
                                                "manufacturer", "product", "path",      "port",       "queue"};

// The printers of list as JSON objects, every field a string.
void addJson(const TlPrinterList* list, Json& out) {
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        Json printer;
        for (int f = 0; f < TL_FIELD_COUNT; ++f) printer[kFieldKeys[f]] = TlPrinterField(list, i, f);
        out.push_back(printer);
    }
}

// The printers of list as lines: address, kind, then maker, product, path
// and queue.
void addLines(const TlPrinterList* list, std::string& out) {
    auto field = [&](int i, int f) { return printable(TlPrinterField(list, i, f)); };
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        std::string description = field(i, TL_FIELD_MANUFACTURER);
        const std::string product = field(i, TL_FIELD_PRODUCT);
        if (!product.empty()) description += (description.empty() ? "" : " ") + product;
        const std::string path = field(i, TL_FIELD_PATH);
        if (!path.empty()) description += (description.empty() ? "" : ", ") + path;
        const std::string queue = field(i, TL_FIELD_QUEUE);
        const std::string kind = field(i, TL_FIELD_KIND);
        if (!queue.empty() && kind != "queue") description += (description.empty() ? "queue " : ", queue ") + queue;
        char line[160];
        std::snprintf(line, sizeof line, "%-44s %-6s ", field(i, TL_FIELD_ADDRESS).c_str(), kind.c_str());
        out += line + description + "\n";
    }
}

// The JSON array, one printer to a line.
std::string jsonLines(const Json& printers) {
    std::string out = "[";
    for (size_t i = 0; i < printers.size(); ++i) out += (i ? ",\n  " : "\n  ") + jsonText(printers[i]);
    return out + (printers.empty() ? "]\n" : "\n]\n");
}

int listCommand(int argc, char** argv) {
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"network", required_argument, nullptr, 'n'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool json = false;
    const char* network = nullptr;
    long port = 9100, timeout = 500;
    for (int c; (c = getopt_long(argc, argv, "d:jn:p:t:hV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'j': json = true; break;
        case 'n': network = optarg; break;
        case 'p': port = numberOption("list", "port", optarg, 1, 65535); break;
        case 't': timeout = numberOption("list", "timeout", optarg, 1, 60000); break;
        case 'V': printVersion(); return kExitOk;
        case 'h':
            std::printf(
                "usage: tilloro list [OPTIONS]\n"
                "\n"
                "Lists the printers and ports of this machine: USB printers (kind usb),\n"
                "serial ports (serial), parallel devices (lpt) and the print queues of the\n"
                "system's spooler (queue), each with the printer address that opens\n"
                "exactly it. With --network, also the hosts of an IPv4 range that accept a\n"
                "connection on the printer port (kind tcp). The whole list is printed at\n"
                "the end: a bad range stops the command before anything is printed.\n"
                "\n"
                "Each line shows the address, the kind, then the maker and product, the\n"
                "system's path or port, and the print queue that prints to it. Characters\n"
                "that would act on a terminal are shown as spaces.\n"
                "\n"
                "  -d, --driver FILE     use this printer driver library (an error when it\n"
                "                        cannot be loaded)\n"
                "  -j, --json            a JSON array of objects with the fields kind,\n"
                "                        address, vendor_id, product_id (4 hex digits),\n"
                "                        serial, manufacturer, product, path, port (the\n"
                "                        spooler's port of a USB printer, a queue's\n"
                "                        device) and queue; each a string, \"\" where none\n"
                "  -n, --network CIDR    probe this range too, e.g. 192.168.1.0/24 (at most\n"
                "                        /20); only do this on a network you run\n"
                "  -p, --port N          the port to probe (default 9100)\n"
                "  -t, --timeout MS      how long each probe waits (default 500)\n"
                "  -h, --help            this text\n"
                "  -V, --version         the version\n");
            return kExitOk;
        default: usageError("list");
        }
    }
    if (optind != argc) fail(kExitUsage, std::string("list: unexpected \"") + argv[optind] + "\"");
    bindDriver(common.driver);
    Json printers = Json::array();
    std::string lines;
    TlPrinterList* attached = TlListPrinters();
    const int attachedError = TlLastError();
    const std::string attachedWhy = reason();
    json ? addJson(attached, printers) : addLines(attached, lines);
    TlFreePrinterList(attached);
    if (network) {
        TlPrinterList* found =
            TlProbeNetwork(network, static_cast<unsigned short>(port), static_cast<int>(timeout));
        if (!found) fail(kExitUsage, "list: " + reason());
        json ? addJson(found, printers) : addLines(found, lines);
        TlFreePrinterList(found);
    }
    if (json) std::fputs(jsonLines(printers).c_str(), stdout);
    else std::fputs(lines.empty() ? "no printers found\n" : lines.c_str(), stdout);
    if (attachedError != TL_ERROR_NONE)
        std::fprintf(stderr, "%s: list: %s\n", program, attachedWhy.c_str());
    return kExitOk;
}

// ---- watch -----------------------------------------------------------------

#ifdef __linux__
const char* const kUdevControl = "/run/udev/control";  // the socket udev's daemon listens on
#endif

std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

void TILLORO_CALL printEvent(int event, const TlUsbDeviceInfo* device, void*) {
    std::string line = event == TL_USB_ARRIVED ? "arrived" : "removed";
    if (device) {
        char ids[16];
        if (device->vendorId >= 0) {
            std::snprintf(ids, sizeof ids, " %04x:%04x", device->vendorId, device->productId);
            line += ids;
        }
        if (device->serialNumber && *device->serialNumber)
            line += " serial " + printable(device->serialNumber);
        if (device->path && *device->path) line += " " + printable(device->path);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int watchCommand(int argc, char** argv) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "hV", longOptions, nullptr)) != -1;) {
        if (c == 'V') {
            printVersion();
            return kExitOk;
        }
        if (c != 'h') usageError("watch");
        std::printf(
            "usage: tilloro watch\n"
            "\n"
            "Prints one line for every USB device plugged in or removed (\"arrived\" or\n"
            "\"removed\", then its ids, serial number and path where the system tells\n"
            "them) until interrupted (Ctrl-C). Characters that would act on a terminal\n"
            "are shown as spaces. On Linux the events come from udev: where udev is\n"
            "not running, the command says so and exits 2.\n"
            "\n"
            "  -h, --help      this text\n"
            "  -V, --version   the version\n");
        return kExitOk;
    }
    if (optind != argc) fail(kExitUsage, std::string("watch: unexpected \"") + argv[optind] + "\"");
#ifdef __linux__
    // Without udev's daemon the kernel's events reach no one who passes
    // them on: watching would report nothing, silently.
    if (access(kUdevControl, F_OK) != 0)
        fail(kExitUnreachable, std::string("watch: udev is not running (there is no ") + kUdevControl +
                                   "), so no USB arrivals or removals would be reported");
#endif
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    TlHotplug* monitor = TlHotplugStart(printEvent, nullptr);
    if (!monitor) fail(kExitUnreachable, "watch: " + reason());
    std::fprintf(stderr, "watching USB devices; press Ctrl-C to stop\n");
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TlHotplugStop(monitor);  // stops the monitor's thread before it goes
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        usage(stdout);
        return kExitOk;
    }
    if (command == "--version" || command == "-V") {
        printVersion();
        return kExitOk;
    }
    // Each command parses its own options; "tilloro" then the command is
    // what getopt reports as the program name.
    static std::string name;
    name = "tilloro " + command;
    argv[1] = &name[0];
    if (command == "send") return sendCommand(argc - 1, argv + 1);
    if (command == "print") return printCommand(argc - 1, argv + 1);
    if (command == "status") return statusCommand(argc - 1, argv + 1);
    if (command == "list") return listCommand(argc - 1, argv + 1);
    if (command == "watch") return watchCommand(argc - 1, argv + 1);
    if (command == "spool") return spoolCommand(argc - 1, argv + 1);  // spool_command.cpp
    std::fprintf(stderr, "%s: unknown command \"%s\" (send, print, status, list or watch; see --help)\n",
                 program, command.c_str());
    return kExitUsage;
}
