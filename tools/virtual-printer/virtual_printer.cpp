// A virtual network receipt printer: listens on a TCP port like a printer's
// raw port 9100, takes one job per connection, answers the real-time status
// request DLE EOT n at once, and records, draws or shows each job (--help
// lists the options).
//
// A job ends when the client closes its side; the printer then closes too.
// A connection that asked for the status only (or sent nothing, as a
// network probe does) is no job: nothing is recorded or drawn for it.
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
    "requests DLE EOT 1 to 4 at once, and records, draws or shows each job. A\n"
    "connection that only asks for the status (tilloro status) is no job:\n"
    "nothing is recorded or drawn for it, and --jobs does not count it.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS   numeric address to listen on (default 127.0.0.1)\n"
    "  --port N           TCP port (default 9100; 0 picks a free one)\n"
    "  --port-file FILE   write the port number there once listening\n"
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
    "  --no-status        answer no status request at all\n"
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
    "                     These five add their bits to the answers of --status;\n"
    "                     a printer that is offline (paper out, cover open)\n"
    "                     takes jobs but prints nothing, so it never answers a\n"
    "                     print confirmation request.\n"
    "  --print-speed N    print N bytes a second (default: at once): the answer\n"
    "                     to a print confirmation request (GS ( H fn 48) comes\n"
    "                     when the bytes before it have printed, and never while\n"
    "                     the status reports paper out, a cover open or offline\n"
    "  --quiet            print only one summary line per job (and the files\n"
    "                     written), not what the renderer noticed\n"
    "  --help             show this and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Example: a printer out of paper on port 9100 that draws what it is sent\n"
    "in ./receipts, to see what 'tilloro status tcp://127.0.0.1' and 'tilloro\n"
    "print --confirm' say then:\n"
    "  tilloro-virtual-printer --port 9100 --render receipts --paper-out\n"
    "\n"
    "Exit codes:\n"
    "  0   the jobs asked for were taken, or it was stopped\n"
    "  1   it cannot listen, or cannot create the folder of --record or --render\n"
    "  2   bad command line\n";

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

struct Options {
    std::string listen = "127.0.0.1";
    unsigned long port = 9100;
    std::string portFile;
    std::string recordDir;
    std::string renderDir;
    int paperWidth = tilloro::render::kPaperWidth80mm;
    long jobs = -1;
    int status[4] = {0x12, 0x12, 0x12, 0x12};  // -1: no answer
    bool quiet = false;
    bool dump = false;
    bool help = false;
    bool version = false;
    double printSpeed = 0;  // bytes a second; 0: printed as they arrive
    bool offline = false;   // --paper-out, --cover-open, --offline: prints nothing
};

// The answers of --status: up to four bytes, "-" for one not answered.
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
    enum { kPortFile = 256, kNoStatus, kPrintSpeed, kPaperOut, kPaperNearEnd, kCoverOpen, kOffline, kDrawerOpen };
    static const option longOptions[] = {{"listen", required_argument, nullptr, 'l'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"port-file", required_argument, nullptr, kPortFile},
                                         {"record", required_argument, nullptr, 'r'},
                                         {"render", required_argument, nullptr, 'R'},
                                         {"paper", required_argument, nullptr, 'w'},
                                         {"dump", no_argument, nullptr, 'D'},
                                         {"jobs", required_argument, nullptr, 'n'},
                                         {"status", required_argument, nullptr, 's'},
                                         {"no-status", no_argument, nullptr, kNoStatus},
                                         {"print-speed", required_argument, nullptr, kPrintSpeed},
                                         {"paper-out", no_argument, nullptr, kPaperOut},
                                         {"paper-near-end", no_argument, nullptr, kPaperNearEnd},
                                         {"cover-open", no_argument, nullptr, kCoverOpen},
                                         {"offline", no_argument, nullptr, kOffline},
                                         {"drawer-open", no_argument, nullptr, kDrawerOpen},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    // The bits each state sets in the answers to DLE EOT 1 to 4.
    struct State {
        int option;
        int bits[4];
    };
    static const State kStates[] = {{kPaperOut, {0x08, 0x20, 0x00, 0x60}},
                                    {kPaperNearEnd, {0x00, 0x00, 0x00, 0x0C}},
                                    {kCoverOpen, {0x08, 0x04, 0x00, 0x00}},
                                    {kOffline, {0x08, 0x00, 0x00, 0x00}},
                                    {kDrawerOpen, {0x04, 0x00, 0x00, 0x00}}};
    int stateBits[4] = {0, 0, 0, 0};
    long number = 0;
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'l': o.listen = optarg; break;
        case 'p':
            if (!parseNumber(optarg, 0, 65535, number)) return badValue("port", optarg, "give a number from 0 to 65535");
            o.port = static_cast<unsigned long>(number);
            break;
        case kPortFile: o.portFile = optarg; break;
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
            break;
        case kPrintSpeed: {
            char* end = nullptr;
            o.printSpeed = std::strtod(optarg, &end);
            if (end == optarg || *end || !(o.printSpeed > 0))
                return badValue("printing speed", optarg, "bytes a second, more than 0");
            break;
        }
        case kPaperOut:
        case kPaperNearEnd:
        case kCoverOpen:
        case kOffline:
        case kDrawerOpen:
            for (const State& state : kStates)
                if (state.option == c)
                    for (int n = 0; n < 4; ++n) stateBits[n] |= state.bits[n];
            break;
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
    for (int n = 0; n < 4; ++n)
        if (o.status[n] >= 0) o.status[n] |= stateBits[n];
    o.offline = (stateBits[0] & 0x08) != 0;  // whether or not it is asked
    return true;
}

int listenOn(const Options& o, unsigned short& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(o.port);
    if (getaddrinfo(o.listen.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int s = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Finds DLE EOT n across reads: feed() each byte, it says when to answer.
class StatusRequests {
public:
    // Returns n (1..4) when b completes a request, else 0.
    int feed(unsigned char b) {
        int result = 0;
        if (state_ == 2 && b >= 1 && b <= 4) result = b;
        state_ = (b == 0x10) ? 1 : (state_ == 1 && b == 0x04) ? 2 : 0;
        if (result) state_ = 0;
        return result;
    }

private:
    int state_ = 0;  // 0 nothing, 1 after DLE, 2 after DLE EOT
};

// Print confirmation requests GS ( H fn 48 (1D 28 48 06 00 30 30 d1..d4),
// answered 37 22 d1..d4 00 once the bytes before them have printed.
class ConfirmRequests {
public:
    using Clock = std::chrono::steady_clock;

    // Takes one byte, the job's byte count so far, and the time the job
    // began; queues an answer when the byte completes a request.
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

private:
    struct Answer {
        Clock::time_point due;
        std::string answer;
    };
    std::string window_;            // the last bytes taken
    std::vector<Answer> pending_;   // in the order they are due
};

// A printer reporting paper out or a cover open (DLE EOT 2 bits 2 and 5,
// DLE EOT 4 bits 5 and 6) or offline (DLE EOT 1 bit 3) prints nothing.
bool canPrint(const Options& o) {
    return !o.offline && !(o.status[0] >= 0 && (o.status[0] & 0x08)) && !(o.status[1] >= 0 && (o.status[1] & 0x24)) &&
           !(o.status[3] >= 0 && (o.status[3] & 0x60));
}

// Answers: n=1 printer status, n=2 offline causes, n=3 errors, n=4 paper
// sensors; 0x12 is "nothing to report" (bits 1 and 4 fixed); -1 none.
int answerFor(int n, const Options& o) { return o.status[n - 1]; }

// One job: everything until the client closes its side. requests counts
// the status requests answered, asked those asked (answered or not).
std::string takeJob(int client, const Options& o, int& requests, int& asked) {
    std::string job;
    StatusRequests parser;
    ConfirmRequests confirms;
    const auto begun = ConfirmRequests::Clock::now();
    char buffer[65536];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        const int due = confirms.msToNext();
        int ready = poll(&p, 1, due >= 0 && due < 1000 ? due : 1000);
        confirms.answerDue(client, canPrint(o));
        if (ready < 0 && errno != EINTR) break;
        if (stopRequested) break;
        if (ready <= 0) continue;
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            int request = parser.feed(static_cast<unsigned char>(buffer[i]));
            if (request) ++asked;
            if (request && answerFor(request, o) >= 0) {
                const auto answer = static_cast<unsigned char>(answerFor(request, o));
                send(client, &answer, 1, MSG_NOSIGNAL);
                ++requests;
            }
            confirms.feed(static_cast<unsigned char>(buffer[i]), job.size() + static_cast<size_t>(i), begun,
                          o.printSpeed);
        }
        confirms.answerDue(client, canPrint(o));
        job.append(buffer, static_cast<size_t>(n));
    }
    return job;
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
            else if (c == 0x1d && command == '!') params = 1;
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
        std::fprintf(stderr, "cannot render job %ld: %s\n", number, error.c_str());
    }
}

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
    int server = listenOn(o, port);
    if (server < 0) {
        std::fprintf(stderr, "cannot listen on %s port %lu: %s\n", o.listen.c_str(), o.port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("virtual printer listening on %s port %u\n", o.listen.c_str(), port);
    std::fflush(stdout);
    if (!o.portFile.empty()) {
        std::string temporary = o.portFile + ".tmp";
        std::ofstream(temporary) << port << "\n";
        std::rename(temporary.c_str(), o.portFile.c_str());  // appears complete
    }

    for (long done = 0; !stopRequested && (o.jobs < 0 || done < o.jobs);) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int requests = 0, asked = 0;
        std::string job = takeJob(client, o, requests, asked);
        close(client);
        // Each status request is three bytes: a connection of nothing else
        // asked a question and printed nothing.
        if (job.size() == 3 * static_cast<size_t>(asked)) {
            std::printf("connection of %zu bytes, no job: %d status request(s) answered\n", job.size(), requests);
            std::fflush(stdout);
            continue;
        }
        ++done;
        std::printf("job %ld: %zu bytes, %d status request(s) answered\n", done, job.size(), requests);
        if (!o.recordDir.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/job-%04ld.bin", done);
            std::string path = o.recordDir + name;
            std::ofstream file(path, std::ios::binary);
            file << job;
            if (file.flush()) std::printf("recorded as %s\n", path.c_str());
            else std::fprintf(stderr, "cannot record job %ld as %s\n", done, path.c_str());
        }
        if (!o.renderDir.empty()) drawJob(job, done, o);
        if (o.dump) std::printf("----\n%s----\n", dump(job).c_str());
        std::fflush(stdout);
    }
    close(server);
    return 0;
}
