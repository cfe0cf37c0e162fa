// The spool across processes (Linux): programs killed with SIGKILL at
// random moments while they submit and send, and two programs submitting
// to one spool with one worker. Counts what the printer received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "scripted_printer.h"
#include "spool_support.h"

// POSIX leaves this declaration to the program; the child is given the test's own environment.
extern char** environ;

namespace {

using namespace spooltest;

// A running tlx_spool_child with its standard output in a pipe.
class Child {
public:
    Child(const std::string& directory, const std::string& address, int count, const std::string& prefix) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string n = std::to_string(count);
        const char* argv[] = {SPOOL_CHILD, directory.c_str(), address.c_str(), n.c_str(), prefix.c_str(), nullptr};
        // After a failed spawn pid_ has no defined value, so it is set to -1, which running() and
        // kill() test for.
        if (posix_spawn(&pid_, SPOOL_CHILD, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The close above leaves the child with the last write end, so the reads in submitted()
        // come to an end when the child does.
        out_ = out[0];
    }
    ~Child() {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    bool running() const { return pid_ > 0; }
    void kill() {
        // This guard matters: kill(-1, SIGKILL) would go to every process the user may signal. It
        // also makes a second call, as from the destructor, do nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Once reaped the process is gone, so the spool can be reopened without it still at work.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The ids it reported submitted (after it ended).
    std::vector<std::string> submitted() {
        // Blocks until the child has ended, and empties the pipe, so a second call finds nothing.
        // The child flushes each line, so what it reported survives a SIGKILL.
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> ids;
        std::istringstream lines(text);
        std::string id, receipt;
        while (lines >> id >> receipt) ids.push_back(id);
        return ids;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// How often each "<...>" receipt reached the printer, whole or cut short.
std::map<std::string, int> receivedCounts(const ScriptedPrinter& printer) {
    std::map<std::string, int> counts;
    for (const auto& receipt : printer.receipts()) {
        const std::string& bytes = receipt.bytes;
        // A receipt that holds R3-0 with both its brackets adds one to that text, even without a
        // confirmation id; one that stops before the closing bracket adds nothing.
        for (size_t open = bytes.find('<'); open != std::string::npos; open = bytes.find('<', open + 1)) {
            const size_t close = bytes.find('>', open);
            if (close != std::string::npos) ++counts[bytes.substr(open, close - open + 1)];  // cut short: not counted
        }
    }
    return counts;
}

int killsToRun() {
    const char* text = std::getenv("TILLORO_SPOOL_CRASH_KILLS");  // a longer local run: 300 or more
    // Unset, 0, negative or not a number all give 30.
    return text && std::atoi(text) > 0 ? std::atoi(text) : 30;
}

TEST(SpoolProcesses, KilledAtRandomMomentsNoJobIsLostAndNonePrintsTwice) {
    ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
    ScriptedPrinter printer;
    ASSERT_TRUE(printer.ok());
    printer.setPrintTime(40);  // so that kills fall while jobs wait for their confirmation too
    TemporaryDirectory directory;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> submitted;
    const int kills = killsToRun();
    for (int round = 0; round < kills; ++round) {
        // The round number makes each text unique, R12-0 to R12-3 in round 12, so a count above 1
        // means a job sent twice.
        Child child(directory.text(), printer.address(), 4, "R" + std::to_string(round));
        ASSERT_TRUE(child.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
        child.kill();
        const std::vector<std::string> ids = child.submitted();
        // An id is printed only after its submit returned, so each one must be in the spool from
        // then on, through all later kills.
        submitted.insert(submitted.end(), ids.begin(), ids.end());

        TlSpool* spool = TlSpoolOpen(directory.text().c_str(), nullptr, TL_DELIVERY_AT_MOST_ONCE);
        ASSERT_NE(spool, nullptr) << TlLastErrorMessage();
        for (const std::string& id : submitted) {
            const int state = TlSpoolState(spool, id.c_str());
            ASSERT_GE(state, 0) << "job " << id << " is missing after kill " << round;
            // Reopening has to settle a job that was being sent when its worker died; it may not
            // stay SENDING.
            ASSERT_NE(state, TL_JOB_SENDING) << id << " after the reopen";
        }
        EXPECT_EQ(TlSpoolProblem(spool, 0), nullptr) << TlSpoolProblem(spool, 0);
        TlSpoolClose(spool);
        for (const auto& [receipt, count] : receivedCounts(printer))
            ASSERT_LE(count, 1) << receipt << " reached the printer twice, by kill " << round;
    }
    // A last worker left running sends what is still queued.
    Child last(directory.text(), printer.address(), 0, "LAST");
    TlSpool* spool = TlSpoolOpen(directory.text().c_str(), nullptr, TL_DELIVERY_AT_MOST_ONCE);
    ASSERT_NE(spool, nullptr);
    int printed = 0;
    for (const std::string& id : submitted) {
        const int state = TlSpoolWait(spool, id.c_str(), 20000);
        // UNKNOWN is allowed: a kill between sending and the confirmation leaves no way to tell,
        // and at-most-once forbids a second try.
        EXPECT_TRUE(state == TL_JOB_PRINTED || state == TL_JOB_UNKNOWN) << id << " is " << state;
        printed += state == TL_JOB_PRINTED;
    }
    last.kill();
    TlSpoolClose(spool);
    for (const auto& [receipt, count] : receivedCounts(printer)) EXPECT_LE(count, 1) << receipt;
    int confirmed = 0;
    for (const auto& receipt : printer.receipts()) confirmed += !receipt.confirmation.empty();
    // Not equal: the printer notes the id before it answers, so a kill in between leaves a
    // confirmed receipt whose job is not PRINTED.
    EXPECT_GE(confirmed, printed);
    // How the kills fell: jobs printed, and those left unknown by a kill while they were sent.
    RecordProperty("kills", kills);
    RecordProperty("jobs", static_cast<int>(submitted.size()));
    RecordProperty("printed", printed);
    RecordProperty("receipts_cut_short", static_cast<int>(printer.receipts().size()) - confirmed);
}

TEST(SpoolProcesses, TwoProgramsSubmitToOneSpoolAndOneWorkerSendsAllInOrder) {
    ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
    ScriptedPrinter printer;
    ASSERT_TRUE(printer.ok());
    TemporaryDirectory directory;
    // Only this handle has an address; the two children are started with "-" and just submit.
    TlSpool* worker = TlSpoolOpen(directory.text().c_str(), printer.address().c_str(), TL_DELIVERY_AT_MOST_ONCE);
    ASSERT_NE(worker, nullptr);
    Child a(directory.text(), "-", 20, "A"), b(directory.text(), "-", 20, "B");
    // Waiting before reading works because 20 short lines fit in the pipe, so neither child blocks
    // on its output.
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    std::vector<std::string> ids = a.submitted();
    const std::vector<std::string> fromB = b.submitted();
    ASSERT_EQ(ids.size(), 20u);
    ASSERT_EQ(fromB.size(), 20u);
    ids.insert(ids.end(), fromB.begin(), fromB.end());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 40u) << "ids are unique";
    for (const std::string& id : ids) EXPECT_EQ(TlSpoolWait(worker, id.c_str(), 30000), TL_JOB_PRINTED) << id;
    TlSpoolClose(worker);
    // Each program's receipts once each, in the order it submitted them.
    int nextA = 0, nextB = 0;
    for (const auto& receipt : printer.receipts()) {
        // With nextA at 3, receipt A-3 moves it to 4; a second A-3, or an A-5 ahead of A-4,
        // matches neither branch and fails.
        if (receipt.bytes == "<A-" + std::to_string(nextA) + ">") ++nextA;
        else if (receipt.bytes == "<B-" + std::to_string(nextB) + ">") ++nextB;
        else ADD_FAILURE() << "unexpected receipt " << receipt.bytes;
    }
    EXPECT_EQ(nextA, 20);
    EXPECT_EQ(nextB, 20);
}

}  // namespace
