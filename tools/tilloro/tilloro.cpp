// tilloro: send files to a printer, ask it for its status, list the
// printers attached and watch USB devices come and go, from a shell.
//
// Every command takes a printer address (TilloroApi.h: tcp://HOST,
// serial:DEVICE?baud=N, lpt:DEVICE, usb:, usb://VVVV:PPPP) and reports a
// failure with TilloroEx's reason for it. Exit codes are listed in usage().
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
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

#include "TilloroApi.h"
#include "print_command.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;      // send: not every byte went; status: the printer reports a problem
constexpr int kExitUnreachable = 2;  // the printer cannot be opened or does not answer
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
        "  status ADDRESS           ask the printer for its status (DLE EOT 1 to 4)\n"
        "  list                     list the printers attached (and, on request, on the network)\n"
        "  watch                    print USB arrivals and removals until interrupted\n"
        "\n"
        "Run 'tilloro COMMAND --help' for the options of each. 'tilloro --version' prints\n"
        "the version.\n"
        "\n"
        "Printer addresses:\n"
        "  tcp://HOST[:PORT][?timeout=MS]            a network printer's raw port (9100)\n"
        "  serial:DEVICE?baud=N[&data=7|8][&parity=none|even|odd][&stop=1|2]\n"
        "        [&flow=none|rtscts|dtrdsr|xonxoff][&timeout=MS]\n"
        "  lpt:DEVICE[?timeout=MS]                   a parallel port or printer device\n"
        "  usb: | usb://VVVV:PPPP [?serial=S]        the first USB printer, or by ids\n"
        "\n"
        "Exit codes:\n"
        "  0   success (status: online, with paper, no error)\n"
        "  1   send: not every byte was taken; status: the printer reports a problem\n"
        "  2   the printer cannot be opened, or does not answer\n"
        "  64  bad command line\n"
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

bool bindDriver(const char* driver) {
    if (!driver) return true;
    if (TlApiInitA(driver) != 1) fail(kExitUnreachable, "cannot load the driver: " + reason());
    return true;
}

StreamHandle openPrinter(const char* address) {
    StreamHandle printer = TlOpenUriA(address);
    if (!printer) fail(kExitUnreachable, std::string("cannot open ") + address + ": " + reason());
    return printer;
}

// Shared options: --driver FILE and --help. Returns the index of the
// first operand.
struct Common {
    const char* driver = nullptr;
};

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
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool quiet = false;
    for (int c; (c = getopt_long(argc, argv, "d:qh", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'q': quiet = true; break;
        case 'h':
            std::printf(
                "usage: tilloro send [OPTIONS] ADDRESS [FILE...]\n"
                "\n"
                "Sends the bytes of each FILE in turn, or of standard input when there is\n"
                "none, to the printer at ADDRESS, unchanged. Exits 0 only when every byte\n"
                "was handed over and the connection closed; otherwise prints why and exits\n"
                "1 (not every byte was taken), 2 (the printer cannot be opened) or 66 (a\n"
                "file cannot be read). On a terminal a progress line (bytes, rate, time\n"
                "left) is shown on standard error.\n"
                "\n"
                "  -d, --driver FILE   use this printer driver library\n"
                "  -q, --quiet         no progress line\n"
                "  -h, --help          this text\n");
            return kExitOk;
        default: return kExitUsage;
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
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f) fail(kExitInput, "send: cannot read " + name + ": " + std::strerror(errno));
            struct stat st;
            if (fstat(fileno(f), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG)
                total += static_cast<double>(st.st_size);
            inputs.push_back(f);
        }
    }
    bindDriver(common.driver);
    StreamHandle printer = openPrinter(address);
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
                    TlClose(printer);
                    fail(kExitProblem, "send: " + std::string(address) + ": the printer took " +
                                           std::to_string(static_cast<long long>(sent)) +
                                           " bytes, then stopped: " + why);
                }
                progress.update(sent);
            }
            if (n < sizeof chunk) {
                if (std::ferror(inputs[i])) {
                    TlClose(printer);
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
    // A print queue's job is handed to the spooler at the close, which
    // records why when the spooler refuses it.
    if (TlLastError() != TL_ERROR_NONE)
        fail(kExitProblem, "send: " + std::string(address) + ": the job failed: " + reason());
    return kExitOk;
}

// ---- status ----------------------------------------------------------------

const char* flagText(int flag) { return flag < 0 ? "unknown" : flag ? "yes" : "no"; }
const char* flagJson(int flag) { return flag < 0 ? "null" : flag ? "true" : "false"; }

int statusCommand(int argc, char** argv) {
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool json = false;
    int timeout = 2000;
    for (int c; (c = getopt_long(argc, argv, "d:jt:h", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'j': json = true; break;
        case 't': {
            char* end = nullptr;
            const long value = std::strtol(optarg, &end, 10);
            if (*end || value <= 0 || value > 600000)
                fail(kExitUsage, std::string("status: bad timeout \"") + optarg + "\" (milliseconds)");
            timeout = static_cast<int>(value);
            break;
        }
        case 'h':
            std::printf(
                "usage: tilloro status [OPTIONS] ADDRESS\n"
                "\n"
                "Asks the printer at ADDRESS for its real-time status (DLE EOT 1 to 4) and\n"
                "prints what it answered. A USB or parallel printer that sends nothing back\n"
                "is reported from its port status instead, which tells only on line, paper\n"
                "out and error; the output says which of the two it came from. Exits 0 when\n"
                "it is online with paper and no error, 1 when it reports a problem (offline,\n"
                "cover open, paper out, an error), 2 when it cannot be opened or tells\n"
                "nothing.\n"
                "\n"
                "  -d, --driver FILE   use this printer driver library\n"
                "  -j, --json          one JSON object: online, cover_open, paper_near_end,\n"
                "                      paper_out, error, drawer (true/false, null where not\n"
                "                      known), raw (the four reply bytes, null where none),\n"
                "                      source (\"status_replies\" or \"port_status\") and\n"
                "                      port_status (the port status byte, or null)\n"
                "  -t, --timeout MS    wait at most MS milliseconds in all (default 2000)\n"
                "  -h, --help          this text\n");
            return kExitOk;
        default: return kExitUsage;
        }
    }
    if (optind + 1 != argc)
        fail(kExitUsage, "status: give one printer address (see 'tilloro status --help')");
    const char* address = argv[optind];
    bindDriver(common.driver);
    StreamHandle printer = openPrinter(address);
    TlPrinterStatus s;
    const int answered = TlQueryStatus(printer, timeout, &s);
    const std::string why = reason();
    const bool fromPort = answered > 0 && (s.answered & TL_ANSWERED_PORT_STATUS);
    const int portStatus = fromPort ? TlPortStatus(printer) : -1;
    TlClose(printer);
    if (answered <= 0) fail(kExitUnreachable, std::string(address) + ": " + why);
    const bool problem = s.online == 0 || s.coverOpen == 1 || s.paperOut == 1 || s.error == 1;
    if (json) {
        std::string raw;
        for (int n = 0; n < 4; ++n) {
            raw += n ? "," : "";
            raw += (s.answered & (1 << n)) ? std::to_string(s.raw[n]) : "null";
        }
        const std::string port = portStatus >= 0 ? std::to_string(portStatus) : "null";
        std::printf("{\"online\":%s,\"cover_open\":%s,\"paper_near_end\":%s,\"paper_out\":%s,"
                    "\"error\":%s,\"drawer\":%s,\"raw\":[%s],\"source\":\"%s\","
                    "\"port_status\":%s}\n",
                    flagJson(s.online), flagJson(s.coverOpen), flagJson(s.paperNearEnd),
                    flagJson(s.paperOut), flagJson(s.error), flagJson(s.drawer), raw.c_str(),
                    fromPort ? "port_status" : "status_replies", port.c_str());
    } else {
        std::printf("%s\n", fromPort ? "from the port status (the printer sent no status reply)"
                                     : "from the printer's status replies");
        std::printf("online:          %s\n", flagText(s.online));
        std::printf("cover open:      %s\n", flagText(s.coverOpen));
        std::printf("paper near end:  %s\n", flagText(s.paperNearEnd));
        std::printf("paper out:       %s\n", flagText(s.paperOut));
        std::printf("error:           %s", flagText(s.error));
        if (s.error == 1) {
            std::printf(" (%s%s%s%s)", s.recoverableError == 1 ? "recoverable " : "",
                        s.unrecoverableError == 1 ? "unrecoverable " : "",
                        s.autocutterError == 1 ? "autocutter " : "",
                        s.mechanicalError == 1 ? "mechanical" : "");
        }
        std::printf("\ndrawer signal:   %s\n", s.drawer < 0 ? "unknown" : s.drawer ? "high" : "low");
        std::printf("feed button:     %s\n", flagText(s.feedButton));
        if (fromPort) {
            if (portStatus >= 0) std::printf("port status:     %02X\n", portStatus);
        } else {
            std::printf("raw replies:    ");
            for (int n = 0; n < 4; ++n) {
                if (s.answered & (1 << n)) std::printf(" %02X", s.raw[n]);
                else std::printf(" --");
            }
            std::printf("\n");
        }
    }
    return problem ? kExitProblem : kExitOk;
}

// ---- list ------------------------------------------------------------------

std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void printList(const TlPrinterList* list, bool json, bool& first) {
    static const char* const keys[TL_FIELD_COUNT] = {
        "kind",         "address", "vendor_id", "product_id", "serial",
        "manufacturer", "product", "path",      "port",       "queue"};
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        if (json) {
            std::printf("%s\n  {", first ? "" : ",");
            for (int f = 0; f < TL_FIELD_COUNT; ++f)
                std::printf("%s\"%s\":%s", f ? "," : "", keys[f],
                            jsonString(TlPrinterField(list, i, f)).c_str());
            std::printf("}");
        } else {
            std::string description = TlPrinterField(list, i, TL_FIELD_MANUFACTURER);
            const std::string product = TlPrinterField(list, i, TL_FIELD_PRODUCT);
            if (!product.empty()) description += (description.empty() ? "" : " ") + product;
            const std::string path = TlPrinterField(list, i, TL_FIELD_PATH);
            if (!path.empty()) description += (description.empty() ? "" : ", ") + path;
            const std::string queue = TlPrinterField(list, i, TL_FIELD_QUEUE);
            const std::string kind = TlPrinterField(list, i, TL_FIELD_KIND);
            if (!queue.empty() && kind != "queue")
                description += (description.empty() ? "queue " : ", queue ") + queue;
            std::printf("%-44s %-6s %s\n", TlPrinterField(list, i, TL_FIELD_ADDRESS),
                        TlPrinterField(list, i, TL_FIELD_KIND), description.c_str());
        }
        first = false;
    }
}

int listCommand(int argc, char** argv) {
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"network", required_argument, nullptr, 'n'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    Common common;
    bool json = false;
    const char* network = nullptr;
    long port = 9100, timeout = 500;
    for (int c; (c = getopt_long(argc, argv, "d:jn:p:t:h", longOptions, nullptr)) != -1;) {
        char* end = nullptr;
        switch (c) {
        case 'd': common.driver = optarg; break;
        case 'j': json = true; break;
        case 'n': network = optarg; break;
        case 'p':
            port = std::strtol(optarg, &end, 10);
            if (*end || port < 1 || port > 65535)
                fail(kExitUsage, std::string("list: bad port \"") + optarg + "\"");
            break;
        case 't':
            timeout = std::strtol(optarg, &end, 10);
            if (*end || timeout < 1 || timeout > 60000)
                fail(kExitUsage, std::string("list: bad timeout \"") + optarg + "\"");
            break;
        case 'h':
            std::printf(
                "usage: tilloro list [OPTIONS]\n"
                "\n"
                "Lists the USB printers, serial ports and parallel devices attached, each\n"
                "with the printer address that opens exactly it. With --network, also the\n"
                "hosts of an IPv4 range that accept a connection on the printer port.\n"
                "\n"
                "  -d, --driver FILE     use this printer driver library\n"
                "  -j, --json            a JSON array of objects: kind, address, vendor_id,\n"
                "                        product_id, serial, manufacturer, product, path\n"
                "  -n, --network CIDR    probe this range too, e.g. 192.168.1.0/24 (at most\n"
                "                        /20); only do this on a network you run\n"
                "  -p, --port N          the port to probe (default 9100)\n"
                "  -t, --timeout MS      how long each probe waits (default 500)\n"
                "  -h, --help            this text\n");
            return kExitOk;
        default: return kExitUsage;
        }
    }
    if (optind != argc) fail(kExitUsage, std::string("list: unexpected \"") + argv[optind] + "\"");
    bindDriver(common.driver);
    bool first = true;
    if (json) std::printf("[");
    TlPrinterList* attached = TlListPrinters();
    const int attachedError = TlLastError();
    const std::string attachedWhy = reason();
    printList(attached, json, first);
    TlFreePrinterList(attached);
    if (network) {
        TlPrinterList* found =
            TlProbeNetwork(network, static_cast<unsigned short>(port), static_cast<int>(timeout));
        if (!found) fail(kExitUsage, "list: " + reason());
        printList(found, json, first);
        TlFreePrinterList(found);
    }
    if (json) std::printf("%s]\n", first ? "" : "\n");
    else if (first) std::printf("no printers found\n");
    if (attachedError != TL_ERROR_NONE)
        std::fprintf(stderr, "%s: list: %s\n", program, attachedWhy.c_str());
    return kExitOk;
}

// ---- watch -----------------------------------------------------------------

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
            line += std::string(" serial ") + device->serialNumber;
        if (device->path && *device->path) line += std::string(" ") + device->path;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int watchCommand(int argc, char** argv) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        if (c != 'h') return kExitUsage;
        std::printf(
            "usage: tilloro watch\n"
            "\n"
            "Prints one line for every USB device plugged in or removed (\"arrived\" or\n"
            "\"removed\", then its ids, serial number and path where the system tells\n"
            "them) until interrupted (Ctrl-C).\n"
            "\n"
            "  -h, --help   this text\n");
        return kExitOk;
    }
    if (optind != argc) fail(kExitUsage, std::string("watch: unexpected \"") + argv[optind] + "\"");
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
        std::printf("tilloro %s\n", TILLORO_VERSION_STRING);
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
    std::fprintf(stderr, "%s: unknown command \"%s\" (send, print, status, list or watch; see --help)\n",
                 program, command.c_str());
    return kExitUsage;
}
