// The spool against the real driver and a printer played on loopback, on
// Linux and under Wine: storage (reopen, a crash while sending, damaged
// and foreign files) and the worker through printer outages.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "TilloroSpool.h"
#include "journal.h"
#include "scripted_printer.h"
#include "spool_support.h"

namespace {

using namespace spooltest;

// Drives the spool's C interface, and once its C++ class, against a scripted printer on loopback,
// using real job files in a directory made for each test. The fixture holds one spool handle.
// Opening it again closes the old handle and reads the same directory, so what a test checks after
// a reopen has come from the disk. Opened without an address, the spool has no worker and its jobs
// stay as they are. With one, a test sets the printer's condition, submits, waits for a state, and
// then counts what the printer received.
class Spool : public testing::Test {
protected:
    // A fatal failure here skips the test body but not TearDown, which then finds spool_ still
    // null.
    void SetUp() override {
        ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
        ASSERT_TRUE(printer_.ok());
    }
    // Runs before the members are destroyed, so the spool is closed while its directory and the
    // printer still exist.
    void TearDown() override {
        if (spool_) TlSpoolClose(spool_);
    }
    // Closes the handle of an earlier call first, so a test can reopen its directory with another
    // address or delivery, and pointers to the old spool are dead afterwards. A failed open is
    // recorded but does not end the test: the caller goes on with a null spool_.
    TlSpool* open(const char* address = nullptr, int delivery = TL_DELIVERY_AT_MOST_ONCE) {
        if (spool_) TlSpoolClose(spool_);
        spool_ = TlSpoolOpen(directory_.text().c_str(), address, delivery);
        EXPECT_NE(spool_, nullptr) << TlLastErrorMessage();
        return spool_;
    }
    // With a worker sending to the printer_.
    TlSpool* openOnPrinter(int delivery = TL_DELIVERY_AT_MOST_ONCE) {
        return open(printer_.address().c_str(), delivery);
    }
    // Clearing the pointer keeps TearDown and the next open() from closing the same handle twice.
    void close() {
        TlSpoolClose(spool_);
        spool_ = nullptr;
    }
    // Appends a state record to a job's file, as the worker writes them.
    void appendState(const std::string& id, int state) {
        // The final true makes writeAll append. Without it the file would be truncated and the
        // receipt and earlier states lost. Callers close the spool first, so the record is read at
        // the next open.
        writeAll(directory_.file(id + ".job"), tilloro::spool::stateRecord(state, 0, 7, false, "test"), true);
    }
    // Asks for index 0, 1, 2 and so on until the spool returns null, copying each text so the list
    // does not depend on the spool's own memory.
    std::vector<std::string> problems() {
        std::vector<std::string> all;
        for (int i = 0; const char* p = TlSpoolProblem(spool_, i); ++i) all.push_back(p);
        return all;
    }

    ScriptedPrinter printer_;
    TemporaryDirectory directory_;
    // Null whenever the fixture has no spool open; open(), close() and TearDown rely on this.
    TlSpool* spool_ = nullptr;
};

// Matches the text anywhere in a line, so callers pass whole file names to avoid chance hits.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(Spool, JobsKeepTheirOrderAndStateAcrossAReopen) {
    open();
    const std::string a = submit(spool_, "receipt A"), b = submit(spool_, "receipt B"), c = submit(spool_, "receipt C");
    // Ids are compared as text, so a later job's id must also sort later as a string.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Callers pass a 32-byte buffer, which leaves room for 31 characters and the terminating zero.
    EXPECT_LT(a.size(), 32u);
    // Dropping the middle job gives the reopen two different states to restore, and shows that a
    // dropped job keeps its place in the list.
    EXPECT_EQ(TlSpoolResolve(spool_, b.c_str(), TL_RESOLVE_DROP), 1) << TlLastErrorMessage();
    close();

    open();
    char id[32];
    std::vector<std::pair<std::string, int>> listed;
    // A negative state marks the end: with three jobs the call for index 3 stops the loop. The
    // buffer id is overwritten by each call, so emplace_back copies it into a string.
    for (int i = 0, state; (state = TlSpoolJobAt(spool_, i, id)) >= 0; ++i) listed.emplace_back(id, state);
    const std::vector<std::pair<std::string, int>> expected{{a, TL_JOB_QUEUED}, {b, TL_JOB_DROPPED}, {c, TL_JOB_QUEUED}};
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(problems().empty());
}

TEST_F(Spool, ResolveAllowsOnlyWhatTheStateAllows) {
    open();
    const std::string id = submit(spool_, "receipt");
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), TL_RESOLVE_REPRINT_AS_COPY), 0);  // never sent
    EXPECT_NE(std::string(TlLastErrorMessage()).find("queued"), std::string::npos) << TlLastErrorMessage();
    // An action that does not exist gives -1, while a real action that the job's state forbids
    // gives 0.
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), 9), -1);
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), TL_RESOLVE_DROP), 1);
    // A second drop is refused as well, and the state checked next is still dropped.
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), TL_RESOLVE_DROP), 0);
    EXPECT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_DROPPED);
    // In turn: a well-formed id that no job has, a relative path to something that is no job, an
    // empty id, and one whose last character is not a hexadecimal digit. Each must give -1 from
    // all three calls.
    for (const char* other : {"0000000099-0000abcd", "../lock", "", "0000000001-0000000g"}) {
        EXPECT_EQ(TlSpoolState(spool_, other), -1) << other;
        EXPECT_EQ(TlSpoolResolve(spool_, other, TL_RESOLVE_DROP), -1) << other;
        EXPECT_EQ(TlSpoolWait(spool_, other, 10), -1) << other;
    }
}

TEST_F(Spool, BadArgumentsAreRefused) {
    const std::string dir = directory_.text();
    EXPECT_EQ(TlSpoolOpen(nullptr, nullptr, TL_DELIVERY_AT_MOST_ONCE), nullptr);
    EXPECT_EQ(TlSpoolOpen("", nullptr, TL_DELIVERY_AT_MOST_ONCE), nullptr);
    // The directory is valid here, so only the unknown delivery value 7 can cause the refusal.
    EXPECT_EQ(TlSpoolOpen(dir.c_str(), nullptr, 7), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    // The first address names no host, the second a print queue. Both count as bad arguments, not
    // as printers that could not be reached.
    for (const char* address : {"tcp://", "queue:Receipts"}) {
        EXPECT_EQ(TlSpoolOpen(dir.c_str(), address, TL_DELIVERY_AT_MOST_ONCE), nullptr) << address;
        EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT) << address;
    }
    // Two levels of this path do not exist, and the spool reports an I/O error instead of a bad
    // argument.
    EXPECT_EQ(TlSpoolOpen((dir + "/missing/parent").c_str(), nullptr, TL_DELIVERY_AT_MOST_ONCE), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_IO);

    open();
    char id[32];
    EXPECT_EQ(TlSpoolSubmit(spool_, nullptr, 5, id), 0);
    EXPECT_EQ(TlSpoolSubmit(spool_, "x", 0, id), 0);
    EXPECT_EQ(TlSpoolSubmit(nullptr, "x", 1, id), 0);
    EXPECT_EQ(TlSpoolState(nullptr, "x"), -1);
    EXPECT_EQ(TlSpoolState(spool_, nullptr), -1);
    // Also shows that the refused submissions above left no job behind.
    EXPECT_EQ(TlSpoolJobAt(spool_, 0, id), -1);  // empty
    EXPECT_EQ(TlSpoolReason(spool_, nullptr), nullptr);
    EXPECT_EQ(TlSpoolProblem(nullptr, 0), nullptr);
    // There is no result to check: closing null only has to return.
    TlSpoolClose(nullptr);
}

// A job SENDING on the disk was being sent when its program died.
TEST_F(Spool, AJobSendingAtACrashIsUnknownAtReopenOrQueuedUnderAtLeastOnce) {
    // Both rounds share the directory, so the second still holds the first round's job; each round
    // checks only the id it submitted itself.
    for (const int delivery : {TL_DELIVERY_AT_MOST_ONCE, TL_DELIVERY_AT_LEAST_ONCE}) {
        open();
        const std::string id = submit(spool_, "receipt");
        close();
        appendState(id, TL_JOB_SENDING);
        // No address, so no worker can move the job on: the state seen next is the one the reopen
        // itself gave it.
        open(nullptr, delivery);
        if (delivery == TL_DELIVERY_AT_MOST_ONCE) {
            EXPECT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_UNKNOWN);
            EXPECT_NE(reasonOf(spool_, id).find("not known"), std::string::npos) << reasonOf(spool_, id);
        } else {
            EXPECT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_QUEUED);
        }
    }
}

// Files that cannot be trusted: each is reported by name; none is sent,
// and none makes another job vanish or print twice.
TEST_F(Spool, DamagedAndForeignFilesAreReportedAndNeverSent) {
    // Opened without a worker, so all four jobs are still queued when their files are altered.
    open();
    const std::string good = submit(spool_, "<GOOD>");
    const std::string receiptDamaged = submit(spool_, "<RECEIPT DAMAGED>");
    const std::string stateDamaged = submit(spool_, "<STATE DAMAGED>");
    const std::string tornTail = submit(spool_, "<TORN TAIL>");
    close();

    std::string bytes = readAll(directory_.file(receiptDamaged + ".job"));
    bytes[bytes.size() - 3] ^= 0x20;  // inside the receipt: its checksum fails
    writeAll(directory_.file(receiptDamaged + ".job"), bytes);
    std::string record = tilloro::spool::stateRecord(TL_JOB_PRINTED, 0, 1, false, "");
    // One flipped bit spoils a complete PRINTED record. The job may have been printed, so it must
    // come back as unknown and not be queued again.
    record[record.size() - 2] ^= 0x01;
    writeAll(directory_.file(stateDamaged + ".job"), record, true);
    record = tilloro::spool::stateRecord(TL_JOB_PRINTED, 0, 1, false, "");
    // Unlike the damaged record, half a record is ignored: the job keeps its last whole state,
    // queued, and is printed below.
    writeAll(directory_.file(tornTail + ".job"), record.substr(0, record.size() / 2), true);  // a crash mid-append
    // Were this copy accepted under its new name, the good receipt would print twice.
    const std::string copied = "0000000090-0000beef";  // the good job's file under another name
    std::filesystem::copy_file(directory_.file(good + ".job"), directory_.file(copied + ".job"));
    const std::string empty = "0000000091-0000cafe";
    writeAll(directory_.file(empty + ".job"), "");
    writeAll(directory_.file("notes.txt"), "the shop's own notes");

    openOnPrinter();
    EXPECT_EQ(TlSpoolWait(spool_, good.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, good);
    EXPECT_EQ(TlSpoolWait(spool_, tornTail.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, tornTail);
    EXPECT_EQ(TlSpoolState(spool_, receiptDamaged.c_str()), TL_JOB_FAILED);
    EXPECT_EQ(TlSpoolState(spool_, stateDamaged.c_str()), TL_JOB_UNKNOWN);
    EXPECT_EQ(TlSpoolState(spool_, copied.c_str()), TL_JOB_FAILED);
    EXPECT_EQ(TlSpoolState(spool_, empty.c_str()), TL_JOB_FAILED);
    EXPECT_NE(reasonOf(spool_, receiptDamaged).find(receiptDamaged + ".job"), std::string::npos);
    const std::vector<std::string> found = problems();
    // notes.txt is wrapped in std::string because the elements of the braced list must all have
    // one type.
    for (const std::string& name : {receiptDamaged + ".job", stateDamaged + ".job", copied + ".job",
                                    empty + ".job", std::string("notes.txt")})
        EXPECT_TRUE(mentions(found, name)) << name;
    // rfind with position 0 matches only at the start of a line, so a report about another file
    // may still mention the good job's name further on.
    for (const std::string& line : found)
        EXPECT_NE(line.rfind(good + ".job", 0), 0u) << "a sound job is not a problem: " << line;
    // Leaves the worker time to send something it should not, before the counts are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(printer_.received("<GOOD>"), 1);
    EXPECT_EQ(printer_.received("<TORN TAIL>"), 1);
    // This text ends both damaged receipts, so one count covers the two.
    EXPECT_EQ(printer_.received("DAMAGED>"), 0);
    EXPECT_TRUE(std::filesystem::exists(directory_.file("notes.txt")));
}

TEST_F(Spool, JobsPrintInOrderWithConfirmationIdsNeverReused) {
    std::vector<std::string> ids;
    for (int round = 0; round < 2; ++round) {  // the second after a restart of the spool
        openOnPrinter();
        // Numbers run on across the restart: round 1 with i = 2 submits JOB 5, so the receipts can
        // be compared with 0 to 5 in order.
        for (int i = 0; i < 3; ++i) ids.push_back(submit(spool_, "<JOB " + std::to_string(round * 3 + i) + ">"));
        // Waits for this round's three jobs only, which are the last three ids in the list.
        for (size_t i = ids.size() - 3; i < ids.size(); ++i)
            EXPECT_EQ(TlSpoolWait(spool_, ids[i].c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, ids[i]);
        close();
    }
    const auto receipts = printer_.receipts();
    ASSERT_EQ(receipts.size(), 6u);
    std::set<std::string> confirmations;
    for (size_t i = 0; i < receipts.size(); ++i) {
        EXPECT_EQ(receipts[i].bytes, "<JOB " + std::to_string(i) + ">");
        confirmations.insert(receipts[i].confirmation);
    }
    // A set drops duplicates, so six entries mean that no confirmation id was used twice, not even
    // after the restart.
    EXPECT_EQ(confirmations.size(), 6u);
}

TEST_F(Spool, TheCppClassSubmitsAndWaits) {
    // This object opens the directory itself; the fixture's spool_ stays null throughout.
    TilloroSpool spool(directory_.text().c_str(), printer_.address().c_str());
    ASSERT_TRUE(spool.isOpen()) << TlLastErrorMessage();
    const std::string id = spool.submit("<FROM C++>");
    ASSERT_FALSE(id.empty()) << TlLastErrorMessage();
    EXPECT_EQ(spool.wait(id, 20000), TL_JOB_PRINTED) << spool.reason(id);
    EXPECT_EQ(spool.reason(id), "printed (confirmed)");
    // A printed job can no longer be dropped, and the refusal leaves its state alone.
    EXPECT_EQ(spool.resolve(id, TL_RESOLVE_DROP), 0);
    EXPECT_EQ(spool.state(id), TL_JOB_PRINTED);
    EXPECT_EQ(printer_.received("<FROM C++>"), 1);
    EXPECT_FALSE(TilloroSpool("", nullptr).isOpen());
}

TEST_F(Spool, APrinterSwitchedOffHoldsTheQueueUntilItIsBack) {
    // Set before the spool opens, so the worker's first attempt already finds no printer.
    printer_.set(Condition::Off);
    openOnPrinter();
    const std::string id = submit(spool_, "<WHILE OFF>");
    // When the time runs out, the wait returns the state the job has then, here still queued.
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 1500), TL_JOB_QUEUED);
    EXPECT_NE(reasonOf(spool_, id).find("waiting for the printer"), std::string::npos) << reasonOf(spool_, id);
    printer_.set(Condition::Ready);
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, id);
    EXPECT_EQ(printer_.received("<WHILE OFF>"), 1);
}

TEST_F(Spool, APrinterNotReadyHoldsTheQueueUntilItIs) {
    const std::pair<Condition, const char*> cases[] = {{Condition::PaperOut, "held: paper out"},
                                                       {Condition::CoverOpen, "held: cover open"}};
    for (const auto& [condition, reason] : cases) {
        printer_.set(condition);
        openOnPrinter();
        // The reason is part of the receipt, so each case counts its own job although both use the
        // same printer and directory.
        const std::string marker = std::string("<HELD ") + reason + ">";
        const std::string id = submit(spool_, marker);
        EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 1500), TL_JOB_QUEUED) << reason;
        EXPECT_EQ(reasonOf(spool_, id), reason);
        // Checked before the printer is made ready: a held job must not have reached it at all.
        EXPECT_EQ(printer_.received(marker), 0) << reason;
        printer_.set(Condition::Ready);
        EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, id);
        EXPECT_EQ(printer_.received(marker), 1) << reason;
        close();
    }
}

TEST_F(Spool, AJobTakenAndNeverConfirmedIsUnknownUnderAtMostOnce) {
    printer_.set(Condition::NeverConfirm);
    openOnPrinter();
    const std::string id = submit(spool_, "<NO ANSWER>");
    const std::string after = submit(spool_, "<NEXT>");
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_UNKNOWN);
    EXPECT_NE(reasonOf(spool_, id).find("not confirmed"), std::string::npos) << reasonOf(spool_, id);
    printer_.set(Condition::Ready);
    EXPECT_EQ(TlSpoolWait(spool_, after.c_str(), 20000), TL_JOB_PRINTED) << "an unknown job does not block the queue";
    // Printing the next job must not change the first one, and the count below shows that it was
    // not sent again either.
    EXPECT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_UNKNOWN);
    EXPECT_EQ(printer_.received("<NO ANSWER>"), 1);
}

// The printer took the job and ran out of paper: it prints the job once
// it has paper again, so the job is waited for, not given up as unknown.
TEST_F(Spool, AJobTakenBeforeThePaperRanOutIsWaitedFor) {
    printer_.set(Condition::PaperRunsOut);
    openOnPrinter();  // confirmations awaited 3 s
    const std::string id = submit(spool_, "<LAST PAPER>");
    // Waiting 5 s goes past the 3 s allowed for a confirmation, so a job still SENDING shows that
    // the paper-out status extended the wait.
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 5000), TL_JOB_SENDING) << reasonOf(spool_, id);
    EXPECT_NE(reasonOf(spool_, id).find("paper out"), std::string::npos) << reasonOf(spool_, id);
    printer_.set(Condition::Ready);
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, id);
    EXPECT_EQ(printer_.received("<LAST PAPER>"), 1);
}

TEST_F(Spool, AJobTakenAndNeverConfirmedIsSentAgainUnderAtLeastOnce) {
    printer_.set(Condition::NeverConfirm);
    openOnPrinter(TL_DELIVERY_AT_LEAST_ONCE);
    const std::string id = submit(spool_, "<AGAIN>");
    // Polls the printer because the job reaches no final state while nothing is confirmed. The
    // limit is 400 times 50 ms, or 20 s.
    for (int i = 0; i < 400 && printer_.received("<AGAIN>") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Not an exact count, since the worker may send again before the loop looks.
    EXPECT_GE(printer_.received("<AGAIN>"), 2);
    EXPECT_NE(TlSpoolState(spool_, id.c_str()), TL_JOB_UNKNOWN);
    printer_.set(Condition::Ready);
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 30000), TL_JOB_PRINTED) << reasonOf(spool_, id);
}

// The connection dropped after the printer took part of the job: it may
// have printed. A person reprints it, marked as a copy.
TEST_F(Spool, AJobCutOffMidwayIsUnknownAndReprintsAsACopy) {
    printer_.set(Condition::DropMidJob);
    openOnPrinter();
    const std::string id = submit(spool_, "<CUT OFF>");
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_UNKNOWN) << reasonOf(spool_, id);
    // Only the start of the receipt is looked for, because the connection dropped before the whole
    // job was taken.
    EXPECT_EQ(printer_.received("<CUT"), 1);
    printer_.set(Condition::Ready);
    // Allowed because the job is unknown; the same action on a queued job is refused with 0.
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), TL_RESOLVE_REPRINT_AS_COPY), 1) << TlLastErrorMessage();
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(spool_, id);
    const auto receipts = printer_.receipts();
    ASSERT_FALSE(receipts.empty());
    const std::string& copy = receipts.back().bytes;
    // Two commands of three bytes each fill offsets 0 to 5, so the copy mark starts at 6.
    EXPECT_EQ(copy.find("COPY\n"), 6u) << copy;  // after centring and bold
    EXPECT_NE(copy.find("<CUT OFF>"), std::string::npos);
    EXPECT_LT(copy.find("COPY\n"), copy.find("<CUT OFF>"));
    EXPECT_EQ(TlSpoolResolve(spool_, id.c_str(), TL_RESOLVE_REPRINT_AS_COPY), 0);  // printed now
}

// Two spools of one directory: one worker sends, the other takes over
// when it stops; both submit and read.
TEST_F(Spool, OneWorkerSendsAtATime) {
    openOnPrinter();
    TlSpool* second = TlSpoolOpen(directory_.text().c_str(), printer_.address().c_str(), TL_DELIVERY_AT_MOST_ONCE);
    ASSERT_NE(second, nullptr);
    std::vector<std::string> ids;
    // Even numbers go to the first spool and odd ones to the second, so its worker must also send
    // jobs that another handle submitted.
    for (int i = 0; i < 6; ++i) ids.push_back(submit(i % 2 ? second : spool_, "<BOTH " + std::to_string(i) + ">"));
    // Waiting through the second spool shows that it sees states recorded by the other one's
    // worker.
    for (const std::string& id : ids) EXPECT_EQ(TlSpoolWait(second, id.c_str(), 20000), TL_JOB_PRINTED);
    close();  // the worker; the second takes over
    const std::string last = submit(second, "<TAKEN OVER>");
    EXPECT_EQ(TlSpoolWait(second, last.c_str(), 20000), TL_JOB_PRINTED) << reasonOf(second, last);
    // The fixture does not own this handle, so TearDown would not close it.
    TlSpoolClose(second);
    // Exactly one copy of each shows that the two workers never sent the same job.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(printer_.received("<BOTH " + std::to_string(i) + ">"), 1);
}

}  // namespace
