// The rule of one Windows overlapped transfer (overlapped_rule.h), which
// the USB printer class driver's handles and the serial and parallel ports
// share, against scripted transfers: portable, so it runs natively too,
// where Windows' own timing (a cancel that settles late or never, a count
// that a cancelled transfer does or does not report) cannot be produced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlapped_rule.h"

using namespace tilloro::driver::io;

namespace {

// A running transfer as the rule sees it: ends within the first wait or
// not, settles after a cancel or not, and reports moved bytes and an error
// once it has ended.
struct Script {
    bool endsInTime;
    bool settlesAfterCancel;
    unsigned long moved;
    unsigned long errorIfNotCancelled;
};

struct Played {
    TransferOutcome outcome;
    std::vector<std::string> steps;  // what the rule did, in order
};

Played runScript(unsigned long started, unsigned long doneAtOnce, const Script& s) {
    Played run;
    bool cancelled = false;
    run.outcome = completeTransfer(
        started, doneAtOnce, 100,
        [&](int ms) {
            run.steps.push_back("wait " + std::to_string(ms));
            return cancelled ? s.settlesAfterCancel : s.endsInTime;
        },
        [&] {
            run.steps.push_back("cancel");
            cancelled = true;
        },
        [&](unsigned long* done) {
            run.steps.push_back("finish");
            *done = s.moved;
            return cancelled && !s.endsInTime ? kErrorOperationAborted : s.errorIfNotCancelled;
        });
    return run;
}

TEST(OverlappedRule, EndsEveryTransferWithinItsBoundsAndCountsWhatItReported) {
    struct Case {
        const char* name;
        unsigned long started, doneAtOnce;
        Script script;
        unsigned long error, done;
        bool timedOut, unsettled;
        std::vector<std::string> steps;
    };
    const Script unused{true, true, 0, 0};
    const Case cases[] = {
        {"completed at once", 0, 7, unused, 0, 7, false, false, {}},
        {"failed at once", 31, 0, unused, 31, 0, false, false, {}},
        {"ended in time", kErrorIoPending, 0, {true, true, 9, 0}, 0, 9, false, false,
         {"wait 100", "finish"}},
        {"failed while running", kErrorIoPending, 0, {true, true, 3, 1167}, 1167, 3, false, false,
         {"wait 100", "finish"}},
        {"cancelled, keeps what went", kErrorIoPending, 0, {false, true, 40, 0}, 0, 40, true, false,
         {"wait 100", "cancel", "wait 1000", "finish"}},
        {"cancelled, reports nothing", kErrorIoPending, 0, {false, true, 0, 0}, 0, 0, true, false,
         {"wait 100", "cancel", "wait 1000", "finish"}},
        {"never settles", kErrorIoPending, 0, {false, false, 40, 0}, kErrorIoIncomplete, 0, true,
         true, {"wait 100", "cancel", "wait 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = runScript(c.started, c.doneAtOnce, c.script);
        EXPECT_EQ(run.outcome.error, c.error);
        EXPECT_EQ(run.outcome.done, c.done);
        EXPECT_EQ(run.outcome.timedOut, c.timedOut);
        EXPECT_EQ(run.outcome.unsettled, c.unsettled);
        EXPECT_EQ(run.steps, c.steps);
    }
}

}  // namespace
