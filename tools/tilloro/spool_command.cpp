// tilloro spool add|list|run|resolve: a receipt spool (TilloroSpool.h)
// from a shell. Jobs are kept in a directory until the printer confirms
// them; "run" is the worker that sends them.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TilloroSpool.h"
#include "command_line.h"

namespace {

// This file does not import tilloro::command, so these constants stand apart from the kExit names
// the other commands use.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;    // a job is unknown or failed, or not settled in time
constexpr int kExitUsage = 64;
constexpr int kExitInput = 66;     // a file cannot be read
constexpr int kExitSpool = 74;     // the spool cannot be opened or written

const char* const kUsage =
    "usage: tilloro spool [--driver FILE] add [--wait MS] DIR ADDRESS FILE...\n"
    "       tilloro spool list [--json] DIR\n"
    "       tilloro spool [--driver FILE] run DIR ADDRESS\n"
    "       tilloro spool resolve DIR ID copy|drop\n";

const char* const kDescription =
    "A receipt spool in the directory DIR: each job is kept on the disk until\n"
    "the printer at ADDRESS confirms it printed, across printer outages and\n"
    "restarts, and is never sent twice by itself: a job the printer took and\n"
    "did not confirm is \"unknown\" until a person reprints it as a copy or\n"
    "drops it.\n"
    "\n"
    "  add      stores each FILE's bytes, as the printer takes them, as a job and\n"
    "           prints its id; then sends them and waits up to --wait MS (default\n"
    "           30000; 0: not at all) for each to print, printing its state.\n"
    "           Jobs not sent by then stay in the spool for \"run\".\n"
    "  list     prints each job: id, state and reason (--json: a JSON array of\n"
    "           objects with id, state and reason), and the files of DIR that\n"
    "           are damaged or not the spool's, on standard error.\n"
    "  run      sends the jobs until interrupted, printing a line for each\n"
    "           change of a job's state.\n"
    "  resolve  settles an unknown job: copy prints it again with a line \"COPY\"\n"
    "           at its top; drop drops it (a queued or failed job too).\n"
    "\n"
    "States: queued, sending, printed, unknown, failed, dropped. Exit codes: 0\n"
    "done, 1 a job unknown, failed or not printed in time (add) or not\n"
    "resolvable (resolve), 64 a bad command line, 66 a file that cannot be\n"
    "read, 74 a spool that cannot be opened or written.\n";

// Indexed by the job state, so the order must follow the numbers of the TL_JOB states. The words
// are also the "state" values in the JSON of list, where scripts may depend on them.
const char* const kStates[] = {"queued", "sending", "printed", "unknown", "failed", "dropped"};

// A number outside 0 to 5 has no entry in the table and must not index it: 3 gives "unknown", -1
// gives "missing".
const char* stateName(int state) { return state >= 0 && state <= 5 ? kStates[state] : "missing"; }

// Shared by the signal handler, which only sets it, and the loop in run, which does the actual
// closing. Closing the spool inside a handler would not be allowed, as few calls may be made
// there.
std::atomic<bool> interrupted{false};
extern "C" void onSpoolInterrupt(int) { interrupted = true; }

// Returns the exit code so that a caller can report and leave in one statement.
int usage(const std::string& message) {
    std::fprintf(stderr, "tilloro spool: %s (see tilloro spool --help)\n", message.c_str());
    return kExitUsage;
}

// Reads the library's last error message, so it has to be called before any other library call,
// TlSpoolClose included.
int cannot(const std::string& what) {
    std::fprintf(stderr, "tilloro spool: %s: %s\n", what.c_str(), TlLastErrorMessage());
    return kExitSpool;
}

// A null reason becomes an empty string, because constructing a std::string from null is
// undefined. The result is a copy that run can keep and compare between passes.
std::string reasonOf(TlSpool* spool, const char* id) {
    const char* reason = TlSpoolReason(spool, id);
    return reason ? reason : "";
}

void printJob(TlSpool* spool, const char* id, int state) {
    const std::string reason = reasonOf(spool, id);
    std::printf("%s %s%s%s\n", id, stateName(state), reason.empty() ? "" : " ", reason.c_str());
    // Output to a pipe is buffered in blocks; without the flush a script following "run" would see
    // state changes late.
    std::fflush(stdout);
}

// Takes argv as DIR, ADDRESS, then the files. It reads every file into memory before opening the
// spool, so one unreadable name stores no job at all. Then it submits them in order and, if asked,
// waits for each.
int add(int argc, char** argv, int waitMs) {
    if (argc < 3) return usage("add needs DIR, ADDRESS and at least one FILE");
    std::vector<std::string> receipts;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tilloro spool: cannot read %s\n", argv[i]);
            return kExitInput;
        }
        receipts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An empty receipt is refused as an input error instead of becoming a job with nothing to
        // print.
        if (receipts.back().empty()) {
            std::fprintf(stderr, "tilloro spool: %s is empty\n", argv[i]);
            return kExitInput;
        }
    }
    // With --wait 0 no address is passed, as in list and resolve: the jobs are only stored, and
    // "run" sends them later.
    TlSpool* spool = TlSpoolOpen(argv[0], waitMs > 0 ? argv[1] : nullptr, TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) return cannot(std::string("cannot open the spool ") + argv[0]);
    std::vector<std::string> ids;
    for (const std::string& receipt : receipts) {
        char id[32];
        // The ids printed before a failure here belong to jobs already stored; the command does
        // not take those back.
        if (TlSpoolSubmit(spool, receipt.data(), static_cast<int>(receipt.size()), id) != 1) {
            const int code = cannot("cannot store a job");
            TlSpoolClose(spool);
            return code;
        }
        // Each id goes out before any waiting starts, so the caller can still look the job up if
        // the wait is cut short.
        std::printf("%s\n", id);
        std::fflush(stdout);
        ids.push_back(id);
    }
    int result = kExitOk;
    if (waitMs > 0) {
        // One deadline serves all the jobs. With 30000 ms and a first job that takes 20000, the
        // second gets the remaining 10000; once the time is used up the wait is 0, and each
        // remaining job still gets its state printed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (const std::string& id : ids) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const int state = TlSpoolWait(spool, id.c_str(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
            printJob(spool, id.c_str(), state);
            // Anything but printed counts as a problem, a job still queued at the deadline
            // included. One such job decides the exit code, but the loop goes on to report the
            // others.
            if (state != TL_JOB_PRINTED) result = kExitProblem;
        }
    }
    TlSpoolClose(spool);
    return result;
}

// Opens the spool without an address and reads the jobs by index. Text is printed as it goes; JSON
// is collected and printed as one array, which is "[]" for a spool without jobs.
int list(int argc, char** argv, bool json) {
    if (argc != 1) return usage("list needs DIR");
    TlSpool* spool = TlSpoolOpen(argv[0], nullptr, TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) return cannot(std::string("cannot open the spool ") + argv[0]);
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    char id[32];
    // A negative state marks the end of the jobs; otherwise the call has filled id for this index.
    for (int i = 0, state; (state = TlSpoolJobAt(spool, i, id)) >= 0; ++i) {
        if (json) jobs.push_back({{"id", id}, {"state", stateName(state)}, {"reason", reasonOf(spool, id)}});
        else printJob(spool, id, state);
    }
    // By default dump throws on text that is not valid UTF-8. The replace handler puts a
    // substitute character there, so an odd byte in a reason does not lose the whole list.
    if (json) std::printf("%s\n", jobs.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    // Ends at the first null. These lines go to standard error, which keeps the JSON on standard
    // output parseable, and they leave the exit code at 0.
    for (int i = 0; const char* problem = TlSpoolProblem(spool, i); ++i)
        std::fprintf(stderr, "tilloro spool: %s\n", problem);
    TlSpoolClose(spool);
    return kExitOk;
}

// Opens the spool with the printer's address and then makes no send call itself: the loop only
// polls the job states and prints what changed, until a signal sets the flag.
int run(int argc, char** argv) {
    if (argc != 2) return usage("run needs DIR and ADDRESS");
    TlSpool* spool = TlSpoolOpen(argv[0], argv[1], TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) return cannot(std::string("cannot open the spool ") + argv[0]);
    signal(SIGINT, onSpoolInterrupt);
    signal(SIGTERM, onSpoolInterrupt);
    std::map<std::string, std::pair<int, std::string>> seen;  // a line when either changes
    while (!interrupted) {
        char id[32];
        for (int i = 0, state; (state = TlSpoolJobAt(spool, i, id)) >= 0; ++i) {
            auto now = std::make_pair(state, reasonOf(spool, id));
            auto it = seen.find(id);
            // State and reason are compared together, so a job that stays queued but gets a new
            // reason is printed again.
            if (it != seen.end() && it->second == now) continue;
            const bool first = it == seen.end();
            // Recorded even when no line is printed. A job first seen as printed, failed or
            // dropped stays silent, yet a later change to it is noticed.
            seen[id] = now;
            // At the start only what is still to be done is shown.
            if (!first || state == TL_JOB_QUEUED || state == TL_JOB_SENDING || state == TL_JOB_UNKNOWN)
                printJob(spool, id, state);
        }
        // Sets the polling interval, and with it the delay of up to about 200 ms before an
        // interrupt is acted on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    TlSpoolClose(spool);
    return kExitOk;
}

int resolve(int argc, char** argv) {
    if (argc != 3) return usage("resolve needs DIR, ID and copy or drop");
    const std::string how = argv[2];
    // Checked before the spool is opened. It also lets the call below treat everything other than
    // "copy" as a drop, so a new word needs a change in both places.
    if (how != "copy" && how != "drop") return usage("resolve takes copy or drop, not \"" + how + "\"");
    TlSpool* spool = TlSpoolOpen(argv[0], nullptr, TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) return cannot(std::string("cannot open the spool ") + argv[0]);
    const int done = TlSpoolResolve(spool, argv[1], how == "copy" ? TL_RESOLVE_REPRINT_AS_COPY : TL_RESOLVE_DROP);
    if (done != 1) std::fprintf(stderr, "tilloro spool: %s\n", TlLastErrorMessage());
    else printJob(spool, argv[1], TlSpoolState(spool, argv[1]));
    TlSpoolClose(spool);
    return done == 1 ? kExitOk : kExitProblem;
}

}  // namespace

// tilloro print --spool DIR: the composed receipt stored as a job; prints
// its id. Returns the exit code.
int submitToSpool(const char* directory, const std::string& receipt) {
    TlSpool* spool = TlSpoolOpen(directory, nullptr, TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) return cannot(std::string("cannot open the spool ") + directory);
    char id[32];
    const bool stored = TlSpoolSubmit(spool, receipt.data(), static_cast<int>(receipt.size()), id) == 1;
    // Runs before TlSpoolClose so that the message is still the one TlSpoolSubmit left.
    const int code = stored ? kExitOk : cannot("cannot store the receipt");
    if (stored) std::printf("%s\n", id);
    TlSpoolClose(spool);
    return code;
}

// argv[0] is "tilloro spool"; returns the exit code. The driver library
// is the default one unless --driver names one. Options may come before
// and after the verb ("tilloro spool list --json DIR").
int spoolCommand(int argc, char** argv) {
    namespace command = tilloro::command;
    const std::vector<command::Option> options = {
        {"json", 'j', command::kNoValue, "", "list: a JSON array"},
        command::kDriverOption,
        {"wait", 'w', command::kValue, " MS",
         "add: wait up to MS (default 30000; 0: not at all)\nfor each job to print"},
    };
    bool json = false;
    long waitMs = 30000;
    const char* driver = nullptr;
    const std::vector<std::string> operands = command::parseCommandLine(
        argc, argv, {"spool", kUsage, kDescription}, options, [&](int key, const char* value) {
            if (key == 'j') json = true;
            else if (key == 'd') driver = value;
            else if (key == 'w') waitMs = command::numberOption("spool", "wait", value, 0, 86400000);
        });
    // Has to come before the first spool call, so that the spool works with the library the user
    // named.
    if (driver && TlApiInitA(driver) != 1) return cannot(std::string("cannot load the driver ") + driver);
    if (operands.empty()) return usage("add, list, run or resolve?");
    const std::string verb = operands[0];
    // The pointers lead into the strings of operands, which must stay unchanged while a verb runs.
    // The verb itself is left out: "add DIR ADDRESS FILE" arrives as three arguments with DIR at
    // index 0. The const_cast only fits the char** signature; the functions above do not write
    // through it.
    std::vector<char*> args;
    for (size_t i = 1; i < operands.size(); ++i) args.push_back(const_cast<char*>(operands[i].c_str()));
    const int n = static_cast<int>(args.size());
    if (verb == "add") return add(n, args.data(), static_cast<int>(waitMs));
    if (verb == "list") return list(n, args.data(), json);
    if (verb == "run") return run(n, args.data());
    if (verb == "resolve") return resolve(n, args.data());
    return usage("unknown spool command \"" + verb + "\" (add, list, run or resolve)");
}
