// A virtual network receipt printer: listens on a TCP port like a printer's
// raw port 9100, takes one job per connection, answers the real-time status
// request DLE EOT n at once, pushes its status to a connection that asked
// for it with GS a n, and records, draws or shows each job (--help lists the
// options). Its state (paper, cover, online, drawer) can change while it
// runs, through lines on a control port or on a timer.
//
// A job ends when the client closes its side; the printer then closes too.
// A connection that only asked for the status (or sent nothing, as a
// network probe does) is no job: nothing is recorded or drawn for it.
//
// The commands it answers are found by looking at the bytes as they come,
// not by parsing every command: a DLE EOT, GS a or ESC @ sequence inside
// other data (a picture's bytes) is taken for the command, as it would be
// by the printers that scan for real-time commands the same way.
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "receipt_render.h"

namespace {

constexpr const char* kUsage =
    "usage: tilloro-virtual-printer [OPTIONS]\n"
    "\n"
    "A network receipt printer to print to without hardware: listens on a TCP\n"
    "port as a printer's raw port (9100) does, takes one job per connection\n"
    "(it ends when the client closes its side), answers the real-time status\n"
    "requests DLE EOT 1 to 4 at once, pushes its status to a connection that\n"
    "asks with GS a, and records, draws or shows each job. A connection that\n"
    "only asks for the status (tilloro status) is no job: nothing is recorded\n"
    "or drawn for it, and --jobs does not count it.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS   numeric address to listen on (default 127.0.0.1)\n"
    "  --port N           TCP port (default 9100; 0 picks a free one)\n"
    "  --port-file FILE   write the port number there once listening\n"
    "  --connections N    serve up to N connections at once (default 1: as most\n"
    "                     network receipt printers, it serves one at a time and\n"
    "                     a second client waits, connected, until the first\n"
    "                     one closes)\n"
    "  --record DIR       save each job as DIR/job-0001.bin, ... (DIR is\n"
    "                     created when missing)\n"
    "  --render DIR       draw each job as the printer would print it, as\n"
    "                     DIR/job-0001.png, ... (one dot per pixel; DIR is\n"
    "                     created when missing)\n"
    "  --paper MM         paper for --render: 80 (576 dots, default) or 58 (384)\n"
    "  --dump             show each job as text: printable characters as they\n"
    "                     are, common commands by name ([ESC a 1]), other bytes\n"
    "                     in hex\n"
    "  --jobs N           stop after N jobs (default: until SIGINT/SIGTERM)\n"
    "  --status B1[,B2[,B3[,B4]]]\n"
    "                     answers to DLE EOT 1, 2, 3, 4 (default 0x12 each:\n"
    "                     online, nothing to report); \"-\" for one it must\n"
    "                     not answer\n"
    "  --no-status        answer no status request at all, and push nothing\n"
    "  --no-asb           ignore GS a, as a printer without automatic status\n"
    "                     back does (it still answers DLE EOT)\n"
    "  --paper-out        the paper has run out: offline (DLE EOT 1 bit 3),\n"
    "                     stopped at the paper end (DLE EOT 2 bit 5), no paper\n"
    "                     (DLE EOT 4 bits 5 and 6)\n"
    "  --paper-near-end   the paper is nearly used up (DLE EOT 4 bits 2 and 3);\n"
    "                     it still prints\n"
    "  --cover-open       the cover is open: offline (DLE EOT 1 bit 3), cover\n"
    "                     open (DLE EOT 2 bit 2)\n"
    "  --offline          offline (DLE EOT 1 bit 3)\n"
    "  --drawer-open      the drawer's switch reports it open: connector pin 3\n"
    "                     high (DLE EOT 1 bit 2); it still prints\n"
    "                     These five are the state it starts in; they add their\n"
    "                     bits to the answers of --status. A printer that is\n"
    "                     offline (paper out, cover open) takes jobs but prints\n"
    "                     nothing, so it answers no print confirmation request\n"
    "                     until it can print again: then it prints what it\n"
    "                     holds and answers.\n"
    "  --print-speed N    print N bytes a second (default: at once): the answer\n"
    "                     to a print confirmation request (GS ( H fn 48) comes\n"
    "                     when the bytes before it have printed, and never while\n"
    "                     the status reports paper out, a cover open or offline\n"
    "  --asb-survives-init\n"
    "                     keep the automatic status back (GS a) of a connection\n"
    "                     over ESC @ (default: ESC @ turns it off, as it resets\n"
    "                     the printer's settings; printers differ here, and a\n"
    "                     program must send GS a again after ESC @ anyway)\n"
    "  --control PORT     take state changes as lines on this TCP port of\n"
    "                     127.0.0.1 (only there; 0 picks a free one); each line\n"
    "                     is answered \"ok\", or \"error: ...\" when unknown\n"
    "  --control-port-file FILE\n"
    "                     write the control port number there once listening\n"
    "  --status-at MS:LINE\n"
    "                     make the change of a control line MS milliseconds\n"
    "                     after it starts listening (repeatable), e.g.\n"
    "                     --status-at 2000:paper-out --status-at 5000:paper-in\n"
    "  --quiet            print only one summary line per job (and the files\n"
    "                     written), not what the renderer noticed\n"
    "  --help             show this and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Control lines (--control, --status-at):\n"
    "  paper-out, paper-in   the paper runs out; a new roll is put in (it also\n"
    "                        ends paper near end)\n"
    "  near-end              the paper is nearly used up\n"
    "  cover-open, cover-close\n"
    "  offline, online       taken offline or back online (the reasons above\n"
    "                        keep it offline on their own)\n"
    "  drawer-open, drawer-closed\n"
    "                        the drawer's switch (connector pin 3)\n"
    "  reboot                the printer restarts: every connection, and every\n"
    "                        client waiting to be served, is dropped without a\n"
    "                        word (reset, not closed: a printer that restarts\n"
    "                        sends no FIN) and forgotten with the jobs it held;\n"
    "                        it comes back online at once, with the paper,\n"
    "                        cover and drawer as they are\n"
    "\n"
    "Automatic status back (GS a n, 1D 61 n): bit 0 of n asks for the drawer,\n"
    "bit 1 online/offline (the cover too), bit 2 errors, bit 3 the paper\n"
    "sensors. A non-zero n sends a 4-byte frame with the status at once, then\n"
    "one whenever a kind asked for changes; GS a 0 stops it. Frame bytes:\n"
    "1: 0x10 + drawer pin 3 high 0x04 + offline 0x08 + cover open 0x20;\n"
    "2: errors (the bits 0x6C of the answer to DLE EOT 3); 3: paper near end\n"
    "0x03 + paper end 0x0C; 4: 0x00.\n"
    "\n"
    "Example: a printer out of paper on port 9100 that draws what it is sent\n"
    "in ./receipts, to see what 'tilloro status tcp://127.0.0.1' and 'tilloro\n"
    "print --confirm' say then:\n"
    "  tilloro-virtual-printer --port 9100 --render receipts --paper-out\n"
    "And one whose paper runs out 5 s after start, refilled from a shell:\n"
    "  tilloro-virtual-printer --control 9101 --status-at 5000:paper-out\n"
    "  echo paper-in | nc -q 1 127.0.0.1 9101\n"
    "\n"
    "Exit codes:\n"
    "  0   the jobs asked for were taken, or it was stopped\n"
    "  1   it cannot listen, or cannot create the folder of --record or --render\n"
    "  2   bad command line\n";

// Set from the signal handler, hence volatile sig_atomic_t and nothing more in the handler; the
// loops in main and takeJob poll with a one-second timeout so that they notice it soon.
volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

using Clock = std::chrono::steady_clock;

// The printer's state, as flags.
enum StateFlag { kPaperOut = 1, kNearEnd = 2, kCoverOpen = 4, kOffline = 8, kDrawerOpen = 16 };

// What each state sets in the answers to DLE EOT 1 to 4.
struct StateBits {
    int flag;
    const char* words;  // as the log says it
    int bits[4];
};
constexpr StateBits kStateBits[] = {{kPaperOut, "paper out", {0x08, 0x20, 0x00, 0x60}},
                                    {kNearEnd, "paper near end", {0x00, 0x00, 0x00, 0x0C}},
                                    {kCoverOpen, "cover open", {0x08, 0x04, 0x00, 0x00}},
                                    {kOffline, "offline", {0x08, 0x00, 0x00, 0x00}},
                                    {kDrawerOpen, "drawer open", {0x04, 0x00, 0x00, 0x00}}};

// The control lines: the flags each one sets and clears ("reboot" is none).
struct ControlLine {
    const char* line;
    int set;
    int clear;
};
constexpr ControlLine kControlLines[] = {
    {"paper-out", kPaperOut, 0},     {"paper-in", 0, kPaperOut | kNearEnd}, {"near-end", kNearEnd, 0},
    {"cover-open", kCoverOpen, 0},   {"cover-close", 0, kCoverOpen},       {"offline", kOffline, 0},
    {"online", 0, kOffline},         {"drawer-open", kDrawerOpen, 0},      {"drawer-closed", 0, kDrawerOpen},
    {"reboot", 0, 0}};

const ControlLine* findControlLine(const std::string& line) {
    for (const ControlLine& known : kControlLines)
        if (line == known.line) return &known;
    return nullptr;
}

struct TimedChange {
    long ms;
    const ControlLine* change;
};

struct Options {
    std::string listen = "127.0.0.1";
    unsigned long port = 9100;
    std::string portFile;
    std::string recordDir;
    std::string renderDir;
    int paperWidth = tilloro::render::kPaperWidth80mm;
    long jobs = -1;
    long connections = 1;
    int status[4] = {0x12, 0x12, 0x12, 0x12};  // -1: no answer
    int state = 0;                              // StateFlag bits it starts with
    bool quiet = false;
    bool dump = false;
    bool help = false;
    bool version = false;
    bool asb = true;  // answers GS a
    bool asbSurvivesInit = false;
    double printSpeed = 0;  // bytes a second; 0: printed as they arrive
    long controlPort = -1;  // -1: no control port
    std::string controlPortFile;
    std::vector<TimedChange> timed;  // in the order given
};

bool parseStatusAnswers(std::string list, int (&status)[4]) {
    for (int n = 0; n < 4 && !list.empty(); ++n) {
        const size_t comma = list.find(',');
        const std::string item = list.substr(0, comma);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
        if (item == "-") {
            status[n] = -1;
            continue;
        }
        char* end = nullptr;
        const unsigned long s = std::strtoul(item.c_str(), &end, 0);
        if (item.empty() || *end || s > 255) return false;
        status[n] = static_cast<int>(s);
    }
    return list.empty();
}

// A whole number from min to max, or false.
bool parseNumber(const char* text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && !*end && errno != ERANGE && value >= min && value <= max;
}

// Says what is wrong with an option's value; false.
bool badValue(const char* option, const char* value, const char* expected) {
    std::fprintf(stderr, "tilloro-virtual-printer: bad %s \"%s\": %s\n", option, value, expected);
    return false;
}

bool parseOptions(int argc, char** argv, Options& o) {
    enum {
        kPortFile = 256,
        kNoStatus,
        kPrintSpeed,
        kPaperOutOption,
        kPaperNearEndOption,
        kCoverOpenOption,
        kOfflineOption,
        kDrawerOpenOption,
        kConnections,
        kAsbSurvivesInit,
        kNoAsb,
        kControl,
        kControlPortFile,
        kStatusAt
    };
    static const option longOptions[] = {{"listen", required_argument, nullptr, 'l'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"port-file", required_argument, nullptr, kPortFile},
                                         {"connections", required_argument, nullptr, kConnections},
                                         {"record", required_argument, nullptr, 'r'},
                                         {"render", required_argument, nullptr, 'R'},
                                         {"paper", required_argument, nullptr, 'w'},
                                         {"dump", no_argument, nullptr, 'D'},
                                         {"jobs", required_argument, nullptr, 'n'},
                                         {"status", required_argument, nullptr, 's'},
                                         {"no-status", no_argument, nullptr, kNoStatus},
                                         {"print-speed", required_argument, nullptr, kPrintSpeed},
                                         {"paper-out", no_argument, nullptr, kPaperOutOption},
                                         {"paper-near-end", no_argument, nullptr, kPaperNearEndOption},
                                         {"cover-open", no_argument, nullptr, kCoverOpenOption},
                                         {"offline", no_argument, nullptr, kOfflineOption},
                                         {"drawer-open", no_argument, nullptr, kDrawerOpenOption},
                                         {"asb-survives-init", no_argument, nullptr, kAsbSurvivesInit},
                                         {"no-asb", no_argument, nullptr, kNoAsb},
                                         {"control", required_argument, nullptr, kControl},
                                         {"control-port-file", required_argument, nullptr, kControlPortFile},
                                         {"status-at", required_argument, nullptr, kStatusAt},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    long number = 0;
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'l': o.listen = optarg; break;
        case 'p':
            if (!parseNumber(optarg, 0, 65535, number)) return badValue("port", optarg, "give a number from 0 to 65535");
            o.port = static_cast<unsigned long>(number);
            break;
        case kPortFile: o.portFile = optarg; break;
        case kConnections:
            if (!parseNumber(optarg, 1, 1000, o.connections))
                return badValue("connection count", optarg, "give a number from 1 to 1000");
            break;
        case 'r': o.recordDir = optarg; break;
        case 'R': o.renderDir = optarg; break;
        case 'w': {
            const std::string mm = optarg;
            if (mm != "80" && mm != "58") return badValue("paper width", optarg, "80 or 58 (mm)");
            o.paperWidth = mm == "80" ? tilloro::render::kPaperWidth80mm : tilloro::render::kPaperWidth58mm;
            break;
        }
        case 'D': o.dump = true; break;
        case 'n':
            if (!parseNumber(optarg, 1, LONG_MAX, number)) return badValue("job count", optarg, "give a number from 1 on");
            o.jobs = number;
            break;
        case 's':
            if (!parseStatusAnswers(optarg, o.status))
                return badValue("status answers", optarg, "up to four bytes (0 to 255) or -, separated by commas");
            break;
        case kNoStatus:
            for (int& answer : o.status) answer = -1;
            o.asb = false;
            break;
        case kNoAsb: o.asb = false; break;
        case kPrintSpeed: {
            char* end = nullptr;
            o.printSpeed = std::strtod(optarg, &end);
            if (end == optarg || *end || !(o.printSpeed > 0))
                return badValue("printing speed", optarg, "bytes a second, more than 0");
            break;
        }
        case kPaperOutOption: o.state |= kPaperOut; break;
        case kPaperNearEndOption: o.state |= kNearEnd; break;
        case kCoverOpenOption: o.state |= kCoverOpen; break;
        case kOfflineOption: o.state |= kOffline; break;
        case kDrawerOpenOption: o.state |= kDrawerOpen; break;
        case kAsbSurvivesInit: o.asbSurvivesInit = true; break;
        case kControl:
            if (!parseNumber(optarg, 0, 65535, o.controlPort))
                return badValue("control port", optarg, "give a number from 0 to 65535");
            break;
        case kControlPortFile: o.controlPortFile = optarg; break;
        case kStatusAt: {
            const std::string text = optarg;
            const size_t colon = text.find(':');
            const ControlLine* change = colon == std::string::npos ? nullptr : findControlLine(text.substr(colon + 1));
            if (!change || !parseNumber(text.substr(0, colon).c_str(), 0, LONG_MAX, number))
                return badValue("timed change", optarg, "MS:LINE, LINE a control line such as paper-out");
            o.timed.push_back({number, change});
            break;
        }
        case 'q': o.quiet = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        default: return false;  // getopt_long has said what
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "tilloro-virtual-printer: unexpected \"%s\"\n", argv[optind]);
        return false;
    }
    // Changes due at the same time are made in the order given.
    std::stable_sort(o.timed.begin(), o.timed.end(),
                     [](const TimedChange& a, const TimedChange& b) { return a.ms < b.ms; });
    return true;
}

// A listening socket on a numeric address and port (0: a free one), which
// does not block in accept(); -1 when it cannot listen.
int listenOn(const std::string& address, unsigned long port, unsigned short& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int s = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    if (s >= 0) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (s < 0 || bind(s, found->ai_addr, found->ai_addrlen) != 0 || listen(s, 8) != 0) {
        if (s >= 0) close(s);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = ntohs(bound.ss_family == AF_INET6
                          ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return s;
}

// Writes a port number to FILE so that it appears complete (none: no file).
void writePortFile(const std::string& file, unsigned short port) {
    if (file.empty()) return;
    const std::string temporary = file + ".tmp";
    std::ofstream(temporary) << port << "\n";
    std::rename(temporary.c_str(), file.c_str());
}

// The printer's status as the answers to DLE EOT 1 to 4 and the frame of
// automatic status back, from the answers of --status and the state.
class PrinterStatus {
public:
    explicit PrinterStatus(const Options& o) : base_{o.status[0], o.status[1], o.status[2], o.status[3]} {}

    // The answer to DLE EOT n (1..4) in this state; -1: none.
    int answer(int n, int state) const { return base_[n - 1] < 0 ? -1 : full(n, state); }

    // A printer reporting paper out or a cover open (DLE EOT 2 bits 2 and
    // 5, DLE EOT 4 bits 5 and 6) or offline (DLE EOT 1 bit 3) prints nothing.
    bool canPrint(int state) const {
        return !(full(1, state) & 0x08) && !(full(2, state) & 0x24) && !(full(4, state) & 0x60);
    }

    // The 4-byte frame of GS a: the same facts in the frame's bit places.
    std::string frame(int state) const {
        const int s1 = full(1, state), s2 = full(2, state), s3 = full(3, state), s4 = full(4, state);
        std::string f(4, '\0');
        f[0] = static_cast<char>(0x10 | (s1 & 0x0C) | (s2 & 0x04 ? 0x20 : 0) | (s2 & 0x08 ? 0x40 : 0));
        f[1] = static_cast<char>(s3 & 0x6C);
        f[2] = static_cast<char>((s4 & 0x0C ? 0x03 : 0) | (s4 & 0x60 ? 0x0C : 0));
        return f;
    }

    // The GS a kinds (bit 0 drawer, 1 online/offline, 2 errors, 3 paper)
    // that differ between two frames.
    static int changedKinds(const std::string& before, const std::string& after) {
        const int first = (before[0] ^ after[0]) & 0xFF;
        return ((first & 0x04) ? 1 : 0) | ((first & 0x68) ? 2 : 0) | (before[1] != after[1] ? 4 : 0) |
               (before[2] != after[2] ? 8 : 0);
    }

private:
    // The answer whether or not it is given (0x12 for one not answered).
    int full(int n, int state) const {
        int answer = base_[n - 1] < 0 ? 0x12 : base_[n - 1];
        for (const StateBits& kind : kStateBits)
            if (state & kind.flag) answer |= kind.bits[n - 1];
        return answer;
    }

    int base_[4];
};

// The state in words, for the log.
std::string describe(int state) {
    std::string words;
    for (const StateBits& kind : kStateBits)
        if (state & kind.flag) words += (words.empty() ? "" : ", ") + std::string(kind.words);
    return words.empty() ? "online, nothing to report" : words;
}

// Finds the commands it answers across reads: feed() each byte, it says
// when one is complete.
class CommandScanner {
public:
    enum Kind { kNone, kStatusRequest, kAutoStatus, kInitialize };
    struct Command {
        Kind kind;
        int n;  // DLE EOT n, GS a n
    };

    Command feed(unsigned char b) {
        Command found{kNone, 0};
        if (held_ == 2 && first_ == 0x10 && b >= 1 && b <= 4) found = {kStatusRequest, b};
        else if (held_ == 2 && first_ == 0x1d) found = {kAutoStatus, b};
        else if (held_ == 1 && first_ == 0x1b && b == '@') found = {kInitialize, 0};
        if (found.kind != kNone) {
            held_ = 0;
        } else if (held_ == 1 && ((first_ == 0x10 && b == 0x04) || (first_ == 0x1d && b == 0x61))) {
            held_ = 2;
        } else {
            held_ = (b == 0x10 || b == 0x1d || b == 0x1b) ? 1 : 0;
            first_ = b;
        }
        return found;
    }

private:
    int held_ = 0;             // bytes of a command begun: DLE, GS or ESC; then EOT or a
    unsigned char first_ = 0;  // its first byte
};

// Print confirmation requests GS ( H fn 48 (1D 28 48 06 00 30 30 d1..d4),
// answered 37 22 d1..d4 00 once the bytes before them have printed.
class ConfirmRequests {
public:
    // Takes one byte, the job's byte count so far, and the time the job
    // began to print; queues an answer when the byte completes a request.
    void feed(unsigned char b, size_t bytesBefore, Clock::time_point begun, double speed) {
        window_ += static_cast<char>(b);
        if (window_.size() > 11) window_.erase(0, 1);
        if (window_.size() == 11 && window_.compare(0, 7, std::string("\x1d\x28\x48\x06\x00\x30\x30", 7)) == 0) {
            const auto printing = std::chrono::duration<double>(speed > 0 ? bytesBefore / speed : 0);
            pending_.push_back({begun + std::chrono::duration_cast<Clock::duration>(printing),
                                std::string("\x37\x22", 2) + window_.substr(7) + '\0'});
            window_.clear();
        }
    }
    // Milliseconds until the next answer is due (-1: none).
    int msToNext() const {
        if (pending_.empty()) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().due - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    // Sends the answers now due, unless the printer cannot print.
    void answerDue(int client, bool canPrint) {
        while (canPrint && !pending_.empty() && msToNext() == 0) {
            send(client, pending_.front().answer.data(), pending_.front().answer.size(), MSG_NOSIGNAL);
            pending_.erase(pending_.begin());
        }
    }
    // Printing stood still this long: what was still to print is due later.
    void delay(Clock::duration stood) {
        for (Answer& answer : pending_) answer.due += stood;
    }

private:
    struct Answer {
        Clock::time_point due;
        std::string answer;
    };
    std::string window_;           // the last bytes taken
    std::vector<Answer> pending_;  // in the order they are due
};

// One client of the printer's port and the job it sends.
struct Connection {
    int socket;
    Clock::time_point begun;  // when it began to print (moved on by pauses)
    std::string job;
    CommandScanner scanner;
    ConfirmRequests confirms;
    int asb = 0;                 // the kinds GS a asked for
    size_t commandBytes = 0;     // bytes of DLE EOT and GS a: a status connection's all
    int requests = 0, asked = 0;  // status requests answered, asked
};

// A client of the control port and the line it is sending.
struct ControlClient {
    int socket;
    std::string line;
};

void sendText(int socket, const std::string& text) { send(socket, text.data(), text.size(), MSG_NOSIGNAL); }

// Drops a connection as a printer that restarts does: a reset, no FIN.
// SO_LINGER with a zero time makes close() send RST at once and forget the
// connection (no TIME_WAIT); a FIN would tell the client the job was taken.
void resetConnection(int socket) {
    linger now{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(socket);
}

// The job as text: printable characters and line ends as they are, the
// common ESC/POS commands by name, other bytes in hex.
std::string dump(const std::string& job) {
    std::string out;
    auto byte = [&](size_t i) { return i < job.size() ? static_cast<unsigned char>(job[i]) : 0; };
    char hex[16];
    for (size_t i = 0; i < job.size(); ++i) {
        unsigned char c = byte(i);
        if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
            out += static_cast<char>(c);
            continue;
        }
        if (c == 0x1b || c == 0x1d || c == 0x10) {
            const char* prefix = c == 0x1b ? "ESC" : c == 0x1d ? "GS" : "DLE";
            unsigned char command = byte(i + 1);
            // Parameter bytes of the commands a receipt commonly uses.
            int params = 0;
            if (c == 0x1b && command == '@') params = 0;
            else if (c == 0x1b && std::strchr("aE!dM-", command)) params = 1;
            else if (c == 0x1d && (command == '!' || command == 'a')) params = 1;
            else if (c == 0x1d && command == 'V') params = byte(i + 2) >= 65 ? 2 : 1;
            else if (c == 0x10 && command == 0x04) params = 1;
            else params = -1;
            if (params >= 0 && i + 1 + static_cast<size_t>(params) < job.size()) {
                std::snprintf(hex, sizeof hex, "[%s ", prefix);
                out += hex;
                if (command >= 0x20 && command < 0x7f) out += static_cast<char>(command);
                else out += command == 0x04 ? "EOT" : std::to_string(command);
                for (int k = 0; k < params; ++k) out += " " + std::to_string(byte(i + 2 + static_cast<size_t>(k)));
                out += "]";
                i += 1 + static_cast<size_t>(params);
                continue;
            }
        }
        std::snprintf(hex, sizeof hex, "<%02X>", c);
        out += hex;
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// Draws the job as DIR/job-NNNN.png and says where it went.
void drawJob(const std::string& job, long number, const Options& o) {
    tilloro::render::RenderOptions options;
    options.paperWidth = o.paperWidth;
    const tilloro::render::RenderedJob rendered = tilloro::render::renderJob(job, options);
    // Notes are printed even if writing the picture fails afterwards. Quiet mode hides only them,
    // not the result or the error.
    if (!o.quiet) {
        for (const std::string& note : rendered.notes) std::printf("note: %s\n", note.c_str());
    }
    char name[32];
    std::snprintf(name, sizeof name, "/job-%04ld.png", number);
    const std::string path = o.renderDir + name;
    std::string error;
    if (tilloro::render::writePng(rendered.paper, path, error)) {
        std::printf("rendered as %s (%d x %d dots, %d cut(s))\n", path.c_str(), rendered.paper.width,
                    rendered.paper.height, rendered.cuts);
    } else {
        // A failed picture is reported and the printer carries on with the next job.
        std::fprintf(stderr, "cannot render job %ld: %s\n", number, error.c_str());
    }
}

// The printer: its listening port, its connections, its state, and the
// control port that changes the state.
class VirtualPrinter {
public:
    VirtualPrinter(const Options& o, int server, unsigned short port)
        : o_(o), status_(o), server_(server), port_(port), state_(o.state), started_(Clock::now()) {
        if (!status_.canPrint(state_)) pausedSince_ = started_;
    }

    void setControl(int control) { control_ = control; }

    // Serves until stopped or the jobs asked for are taken.
    void run() {
        while (!stopRequested && (o_.jobs < 0 || done_ < o_.jobs) && server_ >= 0) {
            std::vector<pollfd> polled;
            const bool accepting = printers_.size() < static_cast<size_t>(o_.connections);
            // A client beyond --connections waits in the listen backlog.
            polled.push_back({accepting ? server_ : -1, POLLIN, 0});
            polled.push_back({control_, POLLIN, 0});
            for (const Connection& c : printers_) polled.push_back({c.socket, POLLIN, 0});
            for (const ControlClient& c : controls_) polled.push_back({c.socket, POLLIN, 0});
            const size_t printerCount = printers_.size();
            const int ready = poll(polled.data(), polled.size(), msToNextEvent());
            if (ready < 0 && errno != EINTR) break;
            makeTimedChanges();
            for (Connection& c : printers_) c.confirms.answerDue(c.socket, status_.canPrint(state_));
            if (ready <= 0) continue;
            // The connections ready when polled (a timed reboot may have
            // dropped some since: readPrinter passes over those).
            std::vector<int> printerSockets, controlSockets;
            for (size_t i = 2; i < polled.size(); ++i)
                if (polled[i].revents) (i < 2 + printerCount ? printerSockets : controlSockets).push_back(polled[i].fd);
            for (int socket : printerSockets) readPrinter(socket);
            for (int socket : controlSockets) readControl(socket);
            if (polled[0].revents) acceptPrinter();
            if (polled[1].revents) acceptControl();
        }
        for (const Connection& c : printers_) close(c.socket);
        for (const ControlClient& c : controls_) close(c.socket);
        if (server_ >= 0) close(server_);
        if (control_ >= 0) close(control_);
    }

private:
    int msToNextEvent() const {
        int ms = 1000;
        // Answers held while it cannot print wait for a state change, which
        // a control line or a timer makes.
        for (const Connection& c : printers_) {
            const int due = c.confirms.msToNext();
            if (due >= 0 && due < ms && status_.canPrint(state_)) ms = due;
        }
        if (nextTimed_ < o_.timed.size()) {
            const auto due = started_ + std::chrono::milliseconds(o_.timed[nextTimed_].ms);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            ms = std::min<long long>(ms, std::max<long long>(left, 0));
        }
        return ms;
    }

    void makeTimedChanges() {
        for (; nextTimed_ < o_.timed.size(); ++nextTimed_) {
            if (Clock::now() < started_ + std::chrono::milliseconds(o_.timed[nextTimed_].ms)) break;
            change(*o_.timed[nextTimed_].change, "timer");
        }
    }

    // Makes a state change: the frames it causes are sent before it returns.
    void change(const ControlLine& line, const char* from) {
        if (std::strcmp(line.line, "reboot") == 0) {
            reboot();
            state_ &= ~kOffline;  // it starts online, unless the paper or the cover keep it offline
            std::printf("rebooted (%s)\n", from);
            std::fflush(stdout);
            return;
        }
        const int before = state_;
        state_ = (state_ | line.set) & ~line.clear;
        std::printf("%s (%s): %s\n", line.line, from, describe(state_).c_str());
        std::fflush(stdout);
        if (state_ == before) return;
        const bool couldPrint = status_.canPrint(before), canPrint = status_.canPrint(state_);
        const std::string oldFrame = status_.frame(before), frame = status_.frame(state_);
        const int kinds = PrinterStatus::changedKinds(oldFrame, frame);
        for (Connection& c : printers_)
            if (c.asb & kinds) sendText(c.socket, frame);
        if (couldPrint && !canPrint) pausedSince_ = Clock::now();
        if (!couldPrint && canPrint) {
            // It prints what it holds, from where it stopped, and then answers.
            for (Connection& c : printers_) {
                const auto stood = Clock::now() - std::max(pausedSince_, c.begun);
                c.begun += stood;
                c.confirms.delay(stood);
                c.confirms.answerDue(c.socket, true);
            }
        }
    }

    // Every connection and every client waiting in the backlog is reset and
    // forgotten; the port listens again at once, as a printer that is back.
    void reboot() {
        for (const Connection& c : printers_) {
            std::printf("connection dropped by the reboot: %zu bytes forgotten\n", c.job.size());
            resetConnection(c.socket);
        }
        printers_.clear();
        // Closing a listening socket resets the connections it has not
        // handed over yet.
        close(server_);
        server_ = listenOn(o_.listen, port_, port_);
        if (server_ < 0) std::fprintf(stderr, "cannot listen again after the reboot: %s\n", std::strerror(errno));
    }

    void acceptPrinter() {
        const int client = accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        Connection c;
        c.socket = client;
        c.begun = Clock::now();
        printers_.push_back(std::move(c));
    }

    void readPrinter(int socket) {
        auto found = std::find_if(printers_.begin(), printers_.end(),
                                  [socket](const Connection& c) { return c.socket == socket; });
        if (found == printers_.end()) return;  // dropped by a reboot meanwhile
        Connection& c = *found;
        char buffer[65536];
        const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            close(socket);
            finishJob(c);
            printers_.erase(found);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(buffer[i]);
            const CommandScanner::Command command = c.scanner.feed(b);
            if (command.kind == CommandScanner::kStatusRequest) {
                ++c.asked;
                c.commandBytes += 3;
                const int answer = status_.answer(command.n, state_);
                if (answer >= 0) {
                    const auto byte = static_cast<unsigned char>(answer);
                    send(socket, &byte, 1, MSG_NOSIGNAL);
                    ++c.requests;
                }
            } else if (command.kind == CommandScanner::kAutoStatus) {
                c.commandBytes += 3;
                c.asb = o_.asb ? command.n & 0x0F : 0;  // bits 4 to 7 are reserved
                if (c.asb) sendText(socket, status_.frame(state_));
            } else if (command.kind == CommandScanner::kInitialize && !o_.asbSurvivesInit) {
                c.asb = 0;
            }
            c.confirms.feed(b, c.job.size() + static_cast<size_t>(i), c.begun, o_.printSpeed);
        }
        c.confirms.answerDue(socket, status_.canPrint(state_));
        c.job.append(buffer, static_cast<size_t>(n));
    }

    // The client has closed its side: a job, unless it only asked for the
    // status.
    void finishJob(const Connection& c) {
        if (c.job.size() == c.commandBytes) {
            std::printf("connection of %zu bytes, no job: %d status request(s) answered\n", c.job.size(), c.requests);
            std::fflush(stdout);
            return;
        }
        const long number = ++done_;
        std::printf("job %ld: %zu bytes, %d status request(s) answered\n", number, c.job.size(), c.requests);
        if (!o_.recordDir.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/job-%04ld.bin", number);
            const std::string path = o_.recordDir + name;
            std::ofstream file(path, std::ios::binary);
            file << c.job;
            if (file.flush()) std::printf("recorded as %s\n", path.c_str());
            else std::fprintf(stderr, "cannot record job %ld as %s\n", number, path.c_str());
        }
        if (!o_.renderDir.empty()) drawJob(c.job, number, o_);
        if (o_.dump) std::printf("----\n%s----\n", dump(c.job).c_str());
        std::fflush(stdout);
    }

    void acceptControl() {
        const int client = accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) controls_.push_back({client, ""});
    }

    // Takes control lines; each is answered "ok" once made, or an error.
    void readControl(int socket) {
        auto found = std::find_if(controls_.begin(), controls_.end(),
                                  [socket](const ControlClient& c) { return c.socket == socket; });
        if (found == controls_.end()) return;
        char buffer[512];
        const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) return;
        bool drop = n <= 0;
        for (ssize_t i = 0; i < n && !drop; ++i) {
            if (buffer[i] != '\n') {
                found->line += buffer[i];
                if (found->line.size() > 200) {
                    sendText(socket, "error: line too long\n");
                    drop = true;
                }
                continue;
            }
            std::string line = found->line;
            found->line.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const ControlLine* known = findControlLine(line);
            if (!known) {
                std::string all;
                for (const ControlLine& each : kControlLines) all += (all.empty() ? "" : ", ") + std::string(each.line);
                sendText(socket, "error: unknown line \"" + line + "\" (known: " + all + ")\n");
                continue;
            }
            change(*known, "control");
            sendText(socket, "ok\n");
        }
        if (drop) {
            close(socket);
            controls_.erase(found);
        }
    }

    const Options& o_;
    const PrinterStatus status_;
    int server_;
    unsigned short port_;
    int control_ = -1;
    int state_;
    const Clock::time_point started_;
    Clock::time_point pausedSince_{};  // when it last stopped printing
    size_t nextTimed_ = 0;             // the next of o_.timed to make
    long done_ = 0;                    // jobs taken
    std::vector<Connection> printers_;
    std::vector<ControlClient> controls_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "Run '%s --help' for its options.\n", argv[0]);
        return 2;
    }
    if (o.help || o.version) {
        if (o.help) std::fputs(kUsage, stdout);
        else std::printf("tilloro-virtual-printer %s\n", TILLORO_VERSION_STRING);
        return 0;
    }
    for (const std::string* dir : {&o.recordDir, &o.renderDir}) {
        std::error_code failed;
        if (!dir->empty()) std::filesystem::create_directories(*dir, failed);
        if (failed) {
            std::fprintf(stderr, "tilloro-virtual-printer: cannot create %s: %s\n", dir->c_str(),
                         failed.message().c_str());
            return 1;
        }
    }
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    unsigned short port = 0;
    const int server = listenOn(o.listen, o.port, port);
    if (server < 0) {
        std::fprintf(stderr, "cannot listen on %s port %lu: %s\n", o.listen.c_str(), o.port,
                     std::strerror(errno));
        return 1;
    }
    int control = -1;
    unsigned short controlPort = 0;
    if (o.controlPort >= 0) {
        // The control port changes what the printer reports: this machine only.
        control = listenOn("127.0.0.1", static_cast<unsigned long>(o.controlPort), controlPort);
        if (control < 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1 port %ld for control lines: %s\n", o.controlPort,
                         std::strerror(errno));
            close(server);
            return 1;
        }
    }
    std::printf("virtual printer listening on %s port %u\n", o.listen.c_str(), port);
    if (control >= 0) std::printf("control lines on 127.0.0.1 port %u\n", controlPort);
    std::fflush(stdout);
    VirtualPrinter printer(o, server, port);
    printer.setControl(control);
    writePortFile(o.portFile, port);
    if (control >= 0) writePortFile(o.controlPortFile, controlPort);
    printer.run();
    return 0;
}
