// The rules of a printer behind the USB printer class driver, against a
// scripted fake of its Windows calls: what Wine's devices cannot do (an
// open refused as busy, reads that complete empty, a short status reply)
// and the exact counts of cancelled transfers. Also the choice of printer
// and the parser of interface paths.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "last_error.h"
#include "usb_interface_path.h"
#include "usbprint_device.h"

using namespace tilloro::driver;
using namespace tilloro::driver::usb;
using Slot = UsbPrintCalls::Slot;

namespace {

// One scripted transfer. start: 0 completes at once, kErrorIoPending runs
// on, anything else fails at once. A running transfer ends within the wait
// when inTime, else only when cancelled; it ends with endError (cancelled:
// kErrorOperationAborted), or not at all when it does not settle after
// its cancel. moved: bytes it takes (write) or the data it brings (read,
// control).
struct Step {
    // The call itself returns this value, so it decides whether the device goes on to wait() and
    // finish() or is done with the transfer at once.
    unsigned long start = 0;
    std::string data;
    unsigned long moved = 0;  // for writes
    // What wait() answers before a cancel. No time passes in the fake: false stands for a timeout
    // that has run out, so a test of a late transfer need not sleep for it.
    bool inTime = true;
    // Returned by finish() for a transfer that was not cancelled; after a cancel,
    // kErrorOperationAborted takes its place.
    unsigned long endError = 0;
    // What wait() answers once the slot has been cancelled; false leaves the device with a
    // transfer it can neither finish nor reuse.
    bool settles = true;
};

Step atOnce(std::string data) { return {0, std::move(data), 0, true, 0}; }
Step takes(unsigned long n) { return {0, {}, n, true, 0}; }
// With inTime false, n is what the transfer has moved by the time it is cancelled:
// pendingTakes(40, false) times out, yet finish() still reports 40 bytes beside the abort error.
Step pendingTakes(unsigned long n, bool inTime) { return {kErrorIoPending, {}, n, inTime, 0}; }
Step pendingBrings(std::string data) { return {kErrorIoPending, std::move(data), 0, true, 0}; }
Step failsAtOnce(unsigned long error) { return {error, {}, 0, true, 0}; }
// Unlike failsAtOnce, the error comes out of finish() after a successful wait, so the two helpers
// drive the two separate places where a device can learn of a failure.
Step endsWith(unsigned long error) { return {kErrorIoPending, {}, 0, true, error}; }
// inTime and settles are both false, so wait() answers false before the cancel and after it.
Step neverSettles() { return {kErrorIoPending, {}, 0, false, 0, false}; }

// What the fake saw, kept outside it because the device owns its calls and a test cannot reach
// them any more. FakeCalls holds a reference, so a Log has to outlive the device: declare it
// first.
struct Log {
    std::string received;
    int writes = 0;
    unsigned long longestWrite = 0;
    int reads = 0;
    int cancels = 0;
    int abandoned = 0;
    std::vector<unsigned long> controlCodes;
    bool present = true;  // what the system's device list says
    int presenceChecks = 0;
};

// Plays a script per slot; when one runs out, writes take everything and
// reads and requests run until cancelled, bringing nothing.
class FakeCalls final : public UsbPrintCalls {
public:
    // The scripts are stored by number and looked up through index(), so Slot::Write, Read and
    // Control must have the values 0, 1 and 2. Another order would play the write script to the
    // reads.
    FakeCalls(std::deque<Step> writes, std::deque<Step> reads, std::deque<Step> controls, Log& log)
        : log_(log) {
        scripts_[0] = std::move(writes);
        scripts_[1] = std::move(reads);
        scripts_[2] = std::move(controls);
    }

    unsigned long write(const char* data, unsigned long length, unsigned long* done) override {
        ++log_.writes;
        log_.longestWrite = std::max(log_.longestWrite, length);
        // The fallback step completes at once with the full length, which is why a test only
        // scripts the writes it cares about and the rest of the job goes through.
        Step& s = begin(Slot::Write, Step{0, {}, length, true, 0});
        // A step never takes more than it is offered, which also keeps the append below inside the
        // caller's data. The bytes are logged when the transfer starts, so those of a transfer
        // that is cancelled later count as received too, matching what finish() reports.
        const unsigned long n = std::min(s.moved, length);
        log_.received.append(data, n);
        return settle(Slot::Write, n, done);
    }
    unsigned long read(char* buffer, unsigned long length, unsigned long* done) override {
        ++log_.reads;
        Step& s = begin(Slot::Read, pendingTakes(0, false));
        // Data beyond the buffer is dropped, not kept for the next read: one step serves one
        // transfer. Keeping a surplus is the device's work, so it has to offer a buffer large
        // enough for what the script sends.
        const unsigned long n = std::min<unsigned long>(s.data.size(), length);
        s.data.copy(buffer, n);
        return settle(Slot::Read, n, done);
    }
    unsigned long control(unsigned long code, void* out, unsigned long outLength,
                          unsigned long* done) override {
        log_.controlCodes.push_back(code);
        Step& s = begin(Slot::Control, pendingTakes(0, false));
        const unsigned long n = std::min<unsigned long>(s.data.size(), outLength);
        s.data.copy(static_cast<char*>(out), n);
        return settle(Slot::Control, n, done);
    }
    bool wait(Slot slot, int) override {
        const Step& s = current_[index(slot)];
        // The time limit is ignored and the answer comes from the script. The same step gives two
        // answers, one before cancel() and one after it, so the order in which the device calls
        // them matters.
        return cancelled_[index(slot)] ? s.settles : s.inTime;
    }
    void cancel(Slot slot) override {
        ++log_.cancels;
        cancelled_[index(slot)] = true;
    }
    unsigned long finish(Slot slot, unsigned long* done) override {
        const int i = index(slot);
        *done = moved_[i];
        // The count is set before this check on purpose: a cancelled transfer reports the abort
        // and the bytes it moved, and the device must use both.
        if (cancelled_[i]) return kErrorOperationAborted;
        return current_[i].endError;
    }
    // Only counted. The fake copies data when a transfer starts and keeps no pointer to a buffer,
    // so there is nothing to hold on to here.
    void abandon(Slot) override { ++log_.abandoned; }
    bool present() override {
        // Counted so that a test can require the device list to be consulted once for a refusal.
        ++log_.presenceChecks;
        return log_.present;
    }

private:
    static int index(Slot slot) { return static_cast<int>(slot); }
    Step& begin(Slot slot, Step otherwise) {
        const int i = index(slot);
        std::deque<Step>& script = scripts_[i];
        // The step is copied before it is popped, since wait() and finish() still read it when it
        // has left the script. The reference returned stays good until the next begin() on the
        // same slot.
        current_[i] = script.empty() ? otherwise : script.front();
        if (!script.empty()) script.pop_front();
        // A cancel belongs to one transfer; left set, it would make the next one on this slot end
        // as aborted.
        cancelled_[i] = false;
        return current_[i];
    }
    unsigned long settle(Slot slot, unsigned long n, unsigned long* done) {
        const int i = index(slot);
        moved_[i] = n;
        // The count is written only for a transfer that completes at once. For a pending one it is
        // kept in moved_ until finish() hands it over, and for one that fails at once the caller's
        // variable stays untouched.
        if (current_[i].start == 0) *done = n;
        return current_[i].start;
    }

    std::deque<Step> scripts_[3];
    Step current_[3];
    unsigned long moved_[3] = {};
    bool cancelled_[3] = {};
    Log& log_;
};

// Fails the first failures opens with error, then opens (never, by default).
class FakeOpener final : public UsbPrintOpener {
public:
    // The default of 1 << 30 failures is more than a test can use up, so the opener never opens
    // unless a smaller number is given.
    explicit FakeOpener(unsigned long error, int failures = 1 << 30)
        : error_(error), failures_(failures) {}
    std::unique_ptr<UsbPrintCalls> open(const std::string&, unsigned long* error) override {
        ++opens;
        // The counter is raised first, so with failures 2 the opens numbered 1 and 2 fail and
        // number 3 succeeds. The device gets empty scripts: its writes are taken whole, its reads
        // bring nothing.
        if (opens > failures_) return std::make_unique<FakeCalls>(std::deque<Step>{}, std::deque<Step>{}, std::deque<Step>{}, log);
        *error = error_;
        return nullptr;
    }
    int opens = 0;
    // The calls handed out refer to this log, so a device opened here must be destroyed before its
    // opener.
    Log log;

private:
    unsigned long error_;
    int failures_;
};

UsbLabel label() { return {"1234:5678", "usb://1234:5678"}; }

// The timeout is real time for the device even though wait() returns at once: it bounds the
// retries and pauses between transfers, so the tests of those loops do take about this long.
std::unique_ptr<UsbPrintDevice> device(Log& log, std::deque<Step> writes,
                                       std::deque<Step> reads = {},
                                       std::deque<Step> controls = {}, int timeoutMs = 200) {
    return std::make_unique<UsbPrintDevice>(
        std::make_unique<FakeCalls>(std::move(writes), std::move(reads), std::move(controls), log),
        timeoutMs, label());
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The letters make a shift visible: a piece lost or sent twice moves all that follows, unless
    // its length is a multiple of 26. Byte 25 is 'z' and byte 26 is 'a' again.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// ---- Open -----------------------------------------------------------------

struct OpenCase {
    unsigned long error;
    int code;
    // A piece of the message that must appear; the rest of the wording is free to change.
    const char* says;
};

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailure, IsReportedWithTheCodeAndThePrinter) {
    FakeOpener opener(GetParam().error);
    clearLastError();
    // The opener fails for good, so the kErrorNotReady case, which is retried, has to give up
    // after its 100 ms and report the failure like the others.
    EXPECT_EQ(openUsbPrintDevice(opener, "\\\\?\\usb#vid_1234&pid_5678#S#{x}", 100, label()),
              nullptr);
    EXPECT_EQ(lastErrorCode(), GetParam().code);
    const std::string message = lastErrorMessage();
    EXPECT_NE(message.find("1234:5678"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    UsbPrint, OpenFailure,
    ::testing::Values(OpenCase{kErrorSharingViolation, TL_ERROR_BUSY, "another program"},
                      OpenCase{kErrorAccessDenied, TL_ERROR_BUSY, "spooler"},
                      OpenCase{kErrorBusy, TL_ERROR_BUSY, "in use"},
                      OpenCase{kErrorFileNotFound, TL_ERROR_DISCONNECTED, "unplugged"},
                      OpenCase{kErrorDeviceNotConnected, TL_ERROR_DISCONNECTED, "unplugged"},
                      OpenCase{kErrorDeviceRemoved, TL_ERROR_DISCONNECTED, "unplugged"},
                      OpenCase{kErrorGenFailure, TL_ERROR_IO, "cannot open"},
                      OpenCase{kErrorNotReady, TL_ERROR_IO, "cannot open"},
                      OpenCase{87, TL_ERROR_IO, "cannot open"}));

TEST(UsbPrintOpen, NotReadyIsTriedAgainUntilItOpens) {
    FakeOpener opener(kErrorNotReady, 2);  // waking from selective suspend
    EXPECT_NE(openUsbPrintDevice(opener, "p", 1000, label()), nullptr);
    EXPECT_EQ(opener.opens, 3);
}

// ---- Write ----------------------------------------------------------------

TEST(UsbPrintWrite, GoesInChunksAndCountsEveryByte) {
    Log log;
    const std::string job = pattern(2 * UsbPrintDevice::kWriteChunk + 100);
    // A chunk taken in part at once, then the rest.
    auto d = device(log, {takes(UsbPrintDevice::kWriteChunk), takes(1000)});
    // The second write takes only 1000 bytes, so the device must go on from byte kWriteChunk +
    // 1000, not from the next chunk border. The script is then empty and the remaining writes are
    // taken whole.
    EXPECT_EQ(d->write(job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    EXPECT_EQ(log.received, job);
}

TEST(UsbPrintWrite, ATimeoutCancelsAndKeepsTheExactCount) {
    Log log;
    const std::string job = pattern(100);
    // 40 bytes go before the timeout; after a fresh timeout nothing more.
    auto d = device(log, {pendingTakes(40, false), pendingTakes(0, false)});
    clearLastError();
    // The first transfer is cancelled with 40 bytes moved, which counts as progress, so the rest
    // is posted again. The second moves nothing and ends the call. The result is the 40 bytes that
    // went, with the error set beside it.
    EXPECT_EQ(d->write(job.data(), 100), 40);
    EXPECT_EQ(log.received, job.substr(0, 40));
    EXPECT_EQ(log.cancels, 2);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
    EXPECT_FALSE(d->gone());

    Log none;
    auto stuck = device(none, {pendingTakes(0, false)});
    // When no byte went there is no count to return, so the same timeout gives -1. A caller tells
    // the two apart by the result, not by the error code.
    EXPECT_EQ(stuck->write(job.data(), 100), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
}

TEST(UsbPrintWrite, ACancelledChunkCountsNeverMoreThanItReports) {
    // usbprint does not say what a cancelled transfer moved: it may report
    // nothing, or (wrongly) more than it was given.
    for (const unsigned long reported : {0ul, 100ul, 1ul << 20}) {
        Log log;
        const std::string job = pattern(3 * UsbPrintDevice::kWriteChunk);
        auto d = device(log, {takes(UsbPrintDevice::kWriteChunk), pendingTakes(reported, false),
                              pendingTakes(0, false)});
        // The first chunk goes in full and the cancelled one adds what it reports: kWriteChunk for
        // 0, kWriteChunk + 100 for 100. The job is three chunks long, so there is always something
        // left that must not be counted.
        const int expected = UsbPrintDevice::kWriteChunk +
                             static_cast<int>(std::min<unsigned long>(reported, UsbPrintDevice::kWriteChunk));
        EXPECT_EQ(d->write(job.data(), static_cast<int>(job.size())), expected) << reported;
        // So what is not known of a timed-out write is less than 4 KiB.
        EXPECT_LE(log.longestWrite, 4096u);
        EXPECT_EQ(log.received, job.substr(0, static_cast<size_t>(expected)));
    }
}

TEST(UsbPrintWrite, UnplugMidJobCountsWhatWentThenFailsEverything) {
    struct Case {
        unsigned long error;
        // What present() answers. Where it is true the error alone must mean unplugged;
        // kErrorGenFailure and kErrorCrc can also come from an attached printer, so for them it is
        // the missing list entry that decides.
        bool stillListed;
    };
    // The unplug errors, and a refusal once the interface has left the list.
    for (const Case c : {Case{kErrorDeviceNotConnected, true}, Case{kErrorFileNotFound, true},
                         Case{kErrorDevNotExist, true}, Case{kErrorNoSuchDevice, true},
                         Case{kErrorDeviceRemoved, true}, Case{kErrorGenFailure, false},
                         Case{kErrorCrc, false}}) {
        SCOPED_TRACE(c.error);
        Log log;
        log.present = c.stillListed;
        const std::string job = pattern(3 * UsbPrintDevice::kWriteChunk);
        // The second chunk fails at once, or while it runs.
        auto d = device(log, {takes(UsbPrintDevice::kWriteChunk),
                              c.stillListed ? failsAtOnce(c.error) : endsWith(c.error)});
        clearLastError();
        // The call that meets the unplug still returns the chunk that went, because the caller
        // needs that count. Only the calls after it return -1.
        EXPECT_EQ(d->write(job.data(), static_cast<int>(job.size())), UsbPrintDevice::kWriteChunk);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
        EXPECT_TRUE(d->gone());
        char buffer[8];
        clearLastError();
        EXPECT_EQ(d->write(job.data(), 10), -1);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
        EXPECT_EQ(d->read(buffer, 8), -1);
        EXPECT_EQ(d->portStatus(), -1);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
        // Once the device is gone, a read fails before it reaches the calls: no transfer is
        // started on the dead handle.
        EXPECT_EQ(log.reads, 0);
    }
}

// A printer that refuses one request while it stays attached is not gone.
TEST(UsbPrintWrite, ARefusalWhileAttachedFailsThatWriteOnly) {
    for (const unsigned long error : {kErrorGenFailure, kErrorCrc}) {
        Log log;
        const std::string job = pattern(2 * UsbPrintDevice::kWriteChunk);
        auto d = device(log, {takes(UsbPrintDevice::kWriteChunk), endsWith(error)});
        clearLastError();
        EXPECT_EQ(d->write(job.data(), static_cast<int>(job.size())), UsbPrintDevice::kWriteChunk);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_IO);
        EXPECT_NE(std::string(lastErrorMessage()).find("still attached"), std::string::npos)
            << lastErrorMessage();
        // This error does not say whether the printer is still there, so the device asks the list,
        // once for the refused write.
        EXPECT_EQ(log.presenceChecks, 1);
        EXPECT_FALSE(d->gone());
        EXPECT_EQ(d->write("more", 4), 4);
        // The refused chunk is not sent again behind the caller's back: the next write starts with
        // its own data, directly after the first chunk.
        EXPECT_EQ(log.received, job.substr(0, UsbPrintDevice::kWriteChunk) + "more");
    }
}

TEST(UsbPrintWrite, NotReadyIsAskedAgainWithinTheTimeout) {
    Log log;
    // Not ready arrives both ways, from the call itself and from finish(). Neither transfer moved
    // a byte, so both may be repeated, which makes three writes for one job.
    auto d = device(log, {failsAtOnce(kErrorNotReady), endsWith(kErrorNotReady), takes(5)});
    EXPECT_EQ(d->write("hello", 5), 5);
    EXPECT_EQ(log.writes, 3);
    EXPECT_EQ(log.received, "hello");

    Log never;
    // Many more steps than the retries can use in 200 ms. A script that ran out would take the
    // whole job and the write would succeed.
    std::deque<Step> notReady(1000, failsAtOnce(kErrorNotReady));
    auto asleep = device(never, notReady, {}, {}, 200);
    clearLastError();
    EXPECT_EQ(asleep->write("hello", 5), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_IO);
    EXPECT_GT(never.writes, 1);
    // Fewer than 20 tries in 200 ms means a pause of roughly 10 ms or more between them.
    EXPECT_LT(never.writes, 20);  // paced
    EXPECT_FALSE(asleep->gone());

    // A transfer that moved bytes before it failed so is not made again:
    // they would go twice.
    Log partial;
    const std::string job = pattern(100);
    // Written out in full because no helper combines moved bytes with an end error: it runs, takes
    // 10 bytes and ends as not ready. The write returns these 10 and leaves the other 90 to the
    // caller.
    auto d2 = device(partial, {Step{kErrorIoPending, {}, 10, true, kErrorNotReady}});
    EXPECT_EQ(d2->write(job.data(), 100), 10);
    EXPECT_EQ(partial.writes, 1);
    EXPECT_EQ(partial.received, job.substr(0, 10));
}

// A cancelled transfer that never ends still has the kernel's hands on its
// buffer: the calls keep it, and the printer is not used through them again.
TEST(UsbPrintWrite, ATransferThatNeverEndsAfterItsCancelBreaksTheDevice) {
    Log log;
    const std::string job = pattern(2 * UsbPrintDevice::kWriteChunk);
    auto d = device(log, {takes(UsbPrintDevice::kWriteChunk), neverSettles()});
    clearLastError();
    EXPECT_EQ(d->write(job.data(), static_cast<int>(job.size())), UsbPrintDevice::kWriteChunk);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_IO);
    EXPECT_NE(std::string(lastErrorMessage()).find("did not end"), std::string::npos);
    EXPECT_EQ(log.abandoned, 1);
    // Broken and gone are separate states: the printer may well be attached, but this handle is
    // finished. Later calls therefore fail with TL_ERROR_IO and not as disconnected.
    EXPECT_TRUE(d->broken());
    EXPECT_FALSE(d->gone());
    const int writes = log.writes;
    char buffer[4];
    EXPECT_EQ(d->write("x", 1), -1);
    EXPECT_EQ(d->read(buffer, 4), -1);
    EXPECT_EQ(d->portStatus(), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_IO);
    // The count is unchanged, so the refused write never reached the calls, where it could have
    // collided with the transfer still running.
    EXPECT_EQ(log.writes, writes);
    EXPECT_EQ(log.reads, 0);

    Log reading;
    // The same rule holds for the read slot, where the buffer at stake is one the kernel may still
    // write into.
    auto r = device(reading, {}, {neverSettles()});
    EXPECT_EQ(r->readWithin(buffer, 4, 20), -1);
    EXPECT_EQ(reading.abandoned, 1);
    EXPECT_TRUE(r->broken());
}

// ---- Read -----------------------------------------------------------------

TEST(UsbPrintRead, EmptyCompletionsArePostedAgainUntilDataComes) {
    Log log;
    auto d = device(log, {}, {atOnce(""), atOnce(""), pendingBrings("\x12"), atOnce("late")});
    char buffer[8];
    EXPECT_EQ(d->read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], '\x12');
    // Two empty completions and the one with data. The read returns with the first byte it gets
    // and does not post a fourth transfer to fill the buffer, so "late" stays unread.
    EXPECT_EQ(log.reads, 3);
    EXPECT_EQ(log.cancels, 0);
}

TEST(UsbPrintRead, EmptyCompletionsUntilTheDeadlineReadNothing) {
    Log log;
    std::deque<Step> empty(1000, atOnce(""));
    auto d = device(log, {}, empty);
    char buffer[8];
    const auto start = std::chrono::steady_clock::now();
    clearLastError();
    EXPECT_EQ(d->readWithin(buffer, 8, 100), 0);
    // An empty completion is not the end of the wait: returning 0 before the 100 ms are over would
    // tell the caller that the printer is silent too early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_GT(log.reads, 1);
    EXPECT_LT(log.reads, 1000);  // paced, not a busy loop
    // Silence until the deadline is a normal result for a read: 0 and no error. A failure is -1.
    EXPECT_EQ(lastErrorCode(), TL_ERROR_NONE);
}

TEST(UsbPrintRead, ATimeoutCancelsAndKeepsWhatArrived) {
    Log log;
    Step late = pendingBrings("ab");
    late.inTime = false;  // arrives as the read is cancelled
    auto d = device(log, {}, {pendingTakes(0, false), late});
    char buffer[8];
    // A wait of 0 ms still posts one read and cancels it, so data already waiting in the printer
    // can be picked up by a mere poll.
    EXPECT_EQ(d->readWithin(buffer, 8, 0), 0);
    EXPECT_EQ(log.cancels, 1);
    // The wait fails, the read is cancelled, and finish() reports an abort together with 2 bytes.
    // Treating the abort as "nothing read" would lose them, as the printer will not send them
    // again.
    EXPECT_EQ(d->readWithin(buffer, 8, 50), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(UsbPrintRead, KeepsWhatDoesNotFitForTheNextReads) {
    Log log;
    auto d = device(log, {}, {atOnce("0123456789")});
    char buffer[4];
    std::string got;
    for (int expected : {4, 4, 2}) {
        ASSERT_EQ(d->read(buffer, 4), expected);
        got.append(buffer, static_cast<size_t>(expected));
    }
    EXPECT_EQ(got, "0123456789");
    // One transfer serves three calls, so the device reads into a larger buffer of its own and
    // hands out 4, 4 and 2 bytes. The last call returns the 2 that are left without waiting for
    // more.
    EXPECT_EQ(log.reads, 1);
}

TEST(UsbPrintRead, UnplugWhileWaitingMarksTheDeviceGone) {
    Log log;
    auto d = device(log, {}, {endsWith(kErrorDeviceNotConnected)});
    char buffer[4];
    clearLastError();
    EXPECT_EQ(d->read(buffer, 4), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
    EXPECT_TRUE(d->gone());
}

// ---- Port status ---------------------------------------------------------------

TEST(UsbPrintPortStatus, IsTheFirstByteOfTheReply) {
    Log log;
    // The explicit length 2 keeps the zero byte; built from the literal alone, the string would
    // end at it and the longer reply would not be tested.
    auto d = device(log, {}, {}, {atOnce("\x18"), pendingBrings(std::string("\x38\x00", 2))});
    EXPECT_EQ(d->portStatus(), 0x18);
    EXPECT_EQ(d->portStatus(), 0x38);
    // One request for each call: the status is asked for anew, not remembered from the call
    // before.
    EXPECT_EQ(log.controlCodes, (std::vector<unsigned long>{kIoctlGetLptStatus, kIoctlGetLptStatus}));
}

TEST(UsbPrintPortStatus, AnEmptyOrLateReplyIsAFailureWithAReason) {
    Log log;
    auto d = device(log, {}, {}, {atOnce(""), pendingTakes(0, false), failsAtOnce(50)}, 50);
    clearLastError();
    EXPECT_EQ(d->portStatus(), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_IO);
    EXPECT_NE(std::string(lastErrorMessage()).find("empty"), std::string::npos);
    // The second step never ends in time, so this call runs into its timeout and accounts for the
    // one cancel counted below.
    EXPECT_EQ(d->portStatus(), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
    EXPECT_EQ(log.cancels, 1);
    EXPECT_EQ(d->portStatus(), -1);
    EXPECT_NE(lastErrorCode(), TL_ERROR_NONE);
    EXPECT_FALSE(d->gone());
}

TEST(UsbPrintPortStatus, ARefusalWhileAttachedLeavesItUnknownAndThePrinterUsable) {
    for (const unsigned long error : {kErrorGenFailure, kErrorCrc}) {
        Log log;
        // The refusal comes once from the call and once from finish(), and both must read the same
        // to the caller. The third step then answers, which shows that nothing was latched.
        auto d = device(log, {}, {}, {failsAtOnce(error), endsWith(error), atOnce("\x18")});
        for (int i = 0; i < 2; ++i) {
            clearLastError();
            EXPECT_EQ(d->portStatus(), -1);
            EXPECT_EQ(lastErrorCode(), TL_ERROR_NOT_SUPPORTED);
            EXPECT_NE(std::string(lastErrorMessage()).find("port status is unknown"),
                      std::string::npos)
                << lastErrorMessage();
        }
        EXPECT_FALSE(d->gone());
        EXPECT_EQ(d->portStatus(), 0x18);
        EXPECT_EQ(d->write("ok", 2), 2);

        Log unplugged;
        // The same error with the interface off the list turns from "status unknown" into an
        // unplug, and the device is marked gone.
        unplugged.present = false;
        auto gone = device(unplugged, {}, {}, {failsAtOnce(error)});
        EXPECT_EQ(gone->portStatus(), -1);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
        EXPECT_TRUE(gone->gone());
    }
}

// ---- Choice -------------------------------------------------------------------

TEST(UsbPrintChoice, PicksByIdsAndSerialAndSaysWhatWasFound) {
    const std::vector<UsbPrintInterface> found = {
        {"p0", 0x04b8, 0x0e15, ""}, {"p1", 0x1234, 0x5678, "A1"}, {"p2", 0x1234, 0x5678, "B2"}};
    // An id of -1 and an empty serial number match anything, and the first match in list order
    // wins. That is also why the next line gives 1 though printer 2 has the same ids.
    EXPECT_EQ(chooseUsbPrintInterface(found, -1, -1, ""), 0);
    EXPECT_EQ(chooseUsbPrintInterface(found, 0x1234, 0x5678, ""), 1);
    EXPECT_EQ(chooseUsbPrintInterface(found, 0x1234, 0x5678, "B2"), 2);
    EXPECT_EQ(chooseUsbPrintInterface(found, -1, -1, "B2"), 2);
    EXPECT_EQ(chooseUsbPrintInterface(found, 0x1234, 0x5678, "b2"), 2);  // Windows ignores case

    struct Miss {
        int vendorId, productId;
        const char* serial;
        const char* says;
    };
    // The messages print ids as four hex digits with leading zeros and name a pair once, although
    // two printers share 1234:5678. The serial numbers listed are those of the printers with the
    // wanted ids only.
    for (const Miss& m : {Miss{0x1111, 0x2222, "", "1111:2222 is attached (found: 04b8:0e15, 1234:5678)"},
                          Miss{0x1234, 0x5678, "C3", "with serial number C3 is attached (those attached have A1, B2)"},
                          Miss{0x04b8, 0x0e15, "X", "(the one attached has none)"}}) {
        clearLastError();
        EXPECT_EQ(chooseUsbPrintInterface(found, m.vendorId, m.productId, m.serial), -1);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_NOT_FOUND);
        EXPECT_NE(std::string(lastErrorMessage()).find(m.says), std::string::npos)
            << lastErrorMessage();
    }
    clearLastError();
    EXPECT_EQ(chooseUsbPrintInterface({}, -1, -1, ""), -1);
    EXPECT_NE(std::string(lastErrorMessage()).find("tilloro list"), std::string::npos);
}

// ---- Interface paths ------------------------------------------------------------

TEST(UsbInterfacePath, GivesIdsInterfaceAndSerial) {
    struct Case {
        const char* path;
        int vendorId, productId, interfaceNumber;
        const char* serial;
    };
    // A field that is missing or malformed gives -1 without spoiling the others: vid_12345 has a
    // digit too many and pid_12 two too few, yet the serial number S is still read. An interface
    // number does not rule out a serial number either, as mi_00 with S9 shows.
    const Case cases[] = {
        {"\\\\?\\usb#vid_04b8&pid_0e15#J7GF012345#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
         0x04b8, 0x0e15, -1, "J7GF012345"},
        {"\\\\?\\USB#VID_1A2B&PID_FFFF&MI_01#7&1f2e3d&0&0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
         0x1a2b, 0xffff, 1, ""},  // composite, serial made up by Windows
        {"\\\\?\\usb#vid_0fe6&pid_811e&mi_00#S9#{x}", 0x0fe6, 0x811e, 0, "S9"},
        {"\\\\?\\usb#vid_12345&pid_12#S#{x}", -1, -1, -1, "S"},    // malformed ids
        {"\\\\?\\usb#xvid_1234&pid_5678#S#{x}", -1, 0x5678, -1, "S"},  // not at a field start
        {"\\\\?\\usb#vid_1234&pid_5678", 0x1234, 0x5678, -1, ""},   // cut short
        {"no segments", -1, -1, -1, ""},
        {"", -1, -1, -1, ""},
    };
    for (const Case& c : cases) {
        const tilloro::UsbInterfaceIdentity id = tilloro::parseUsbInterfacePath(c.path);
        EXPECT_EQ(id.vendorId, c.vendorId) << c.path;
        EXPECT_EQ(id.productId, c.productId) << c.path;
        EXPECT_EQ(id.interfaceNumber, c.interfaceNumber) << c.path;
        EXPECT_EQ(id.serialNumber, c.serial) << c.path;
    }
}

}  // namespace

// ---- Names ----------------------------------------------------------------------

namespace {

TEST(UsbPrintNames, The1284IdGivesMakerAndModelWithOrWithoutItsLength) {
    const std::string id = "MFG:Tilloro;CMD:ESC/POS;MDL:TM-1 Receipt;CLS:PRINTER;";
    // A device's reply starts with its length, high byte first, which includes these two bytes:
    // the id has 53 characters, so they are 0 and 55. What lies beyond the length, here "junk", is
    // not part of the id. The single low byte limits this way of building it to ids of at most 253
    // characters.
    const std::string reply = std::string("\0", 1) + static_cast<char>(id.size() + 2) + id + "junk";
    for (const std::string& text : {reply, id}) {
        const Ieee1284Names names = parse1284Id(text);
        EXPECT_EQ(names.manufacturer, "Tilloro");
        EXPECT_EQ(names.model, "TM-1 Receipt");
    }
    // Keys are accepted in their long form and in lower case, and blanks around a value are
    // trimmed.
    const Ieee1284Names longKeys = parse1284Id("manufacturer: ACME ;model:P-80;");
    EXPECT_EQ(longKeys.manufacturer, "ACME");
    EXPECT_EQ(longKeys.model, "P-80");
    EXPECT_EQ(parse1284Id("").model, "");
    EXPECT_EQ(parse1284Id(std::string("\0\x01", 2)).model, "");  // a length shorter than itself
}

TEST(UsbPrintNames, CompositePrintersTakeSerialAndNamesFromTheirRelatives) {
    UsbPrintNode composite;
    composite.path = "\\\\?\\usb#vid_1234&pid_5678&mi_00#7&2a1b3c&0&0000#{28d78fad}";
    composite.instanceId = "USB\\VID_1234&PID_5678&MI_00\\7&2A1B3C&0&0000";
    composite.parentInstanceId = "USB\\VID_1234&PID_5678\\AbC123";
    composite.nodeDescription = "USB Printing Support";
    composite.nodeManufacturer = "Microsoft";
    // Counts how often the device itself is asked, which should happen only when the names that
    // Windows holds do not suffice.
    int asked = 0;
    auto ask = [&] {
        ++asked;
        return std::string("MFG:Tilloro;MDL:Fake Receipt;");
    };

    UsbPrintNamed named = nameUsbPrintInterface(composite, ask);
    EXPECT_EQ(named.serialNumber, "AbC123");  // the parent's, in its case
    EXPECT_EQ(named.vendorId, 0x1234);
    // The device's own answer ranks above the node's description, which names the driver's role
    // and not the printer.
    EXPECT_EQ(named.product, "Fake Receipt");
    EXPECT_EQ(named.manufacturer, "Tilloro");
    EXPECT_EQ(asked, 1);

    UsbPrintNode withChild = composite;
    withChild.childDescription = "Tilloro TM-1";
    withChild.childManufacturer = "Tilloro Inc";
    withChild.busReportedDescription = "TM-1 USB";
    named = nameUsbPrintInterface(withChild, ask);
    EXPECT_EQ(named.product, "Tilloro TM-1");
    EXPECT_EQ(named.manufacturer, "Tilloro Inc");
    EXPECT_EQ(asked, 1);  // the device was not asked
    withChild.childDescription.clear();
    // Without a child description the name reported on the bus comes next, still ahead of the
    // device's answer "Fake Receipt".
    EXPECT_EQ(nameUsbPrintInterface(withChild, ask).product, "TM-1 USB");

    // The parent has no serial number, or is another device: none.
    UsbPrintNode other = composite;
    for (const char* parent : {"USB\\VID_1234&PID_5678\\6&1F&0&2", "USB\\VID_1234&PID_9999\\S1",
                               "USB\\ROOT_HUB20\\4&1&0", ""}) {
        other.parentInstanceId = parent;
        EXPECT_EQ(nameUsbPrintInterface(other, ask).serialNumber, "") << parent;
    }
    // The device cannot be asked: the node's own names.
    named = nameUsbPrintInterface(other, [] { return std::string(); });
    EXPECT_EQ(named.product, "USB Printing Support");
    EXPECT_EQ(named.manufacturer, "Microsoft");

    // A whole device: its own serial number, in the instance id's case.
    UsbPrintNode single;
    single.path = "\\\\?\\usb#vid_1234&pid_5678#tlx0001#{28d78fad}";
    single.instanceId = "USB\\VID_1234&PID_5678\\TLX0001";
    single.parentInstanceId = "USB\\ROOT_HUB20\\4&1&0";
    // The path holds the serial number in lower case, so it is taken from the instance id instead.
    // The parent here is a hub, whose id must not be used.
    EXPECT_EQ(nameUsbPrintInterface(single, ask).serialNumber, "TLX0001");
}

}  // namespace
