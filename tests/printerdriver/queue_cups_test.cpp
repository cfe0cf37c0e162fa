// Print queues on Linux through a real CUPS scheduler: a private cupsd
// (cups_server.h) with raw queues whose device is a printer this test
// plays on loopback. Jobs go in through TilloroEx and our driver's libcups
// back end and must come out at the printer byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cups_server.h"
#include "loopback.h"
#include "test_support.h"

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr char kQueue[] = "TlRaw";
constexpr char kClosedQueue[] = "TlClosed";
constexpr char kStoppedQueue[] = "TlStopped";
// Its device does not exist: the backend fails at once, and CUPS holds
// the job.
constexpr char kFailingQueue[] = "TlFailing";
// A driverless queue of an IPP printer, and one that asks for a sign-in.
constexpr char kEverywhereQueue[] = "TlEverywhere";
constexpr char kSignInQueue[] = "TlSignIn";
constexpr int kJobArrivalMs = 20000;

class CupsQueue : public BoundToDriver {
protected:
    void SetUp() override {
        if (!cupstest::CupsServer::installed()) GTEST_SKIP() << "cupsd is not installed";
        ASSERT_TRUE(printer_.ok());
        const std::string device = "socket://127.0.0.1:" + std::to_string(printer_.port());
        cups_ = std::make_unique<cupstest::CupsServer>(std::vector<cupstest::RawQueue>{
            {kQueue, device, true},
            {kClosedQueue, device, false},
            {kStoppedQueue, device, true, true, "Unplugged or turned off"},
            {kFailingQueue, "serial:/dev/tlx-no-such-port"},
            {kEverywhereQueue, "ipp://127.0.0.1:" + std::to_string(printer_.port()) + "/ipp/print",
             true, false, "", "Tilloro Office 9 - IPP Everywhere"},
            {kSignInQueue, device, true, false, "", "", true}});
        ASSERT_EQ(cups_->failure(), "");
        BoundToDriver::SetUp();
    }

    // The next job as the printer receives it: one connection from the
    // scheduler's socket backend, read until it closes.
    std::string nextJob() {
        loopback::Socket s = printer_.accept(kJobArrivalMs);
        if (s == loopback::noSocket) {
            ADD_FAILURE() << "no job reached the printer; cupsd's log:\n" << cups_->errorLog();
            return std::string();
        }
        std::string job = loopback::recvUntilClosed(s, kJobArrivalMs);
        loopback::close(s);
        return job;
    }

    void failTheServerMidJob(bool frozen);

    loopback::Listener printer_;
    std::unique_ptr<cupstest::CupsServer> cups_;
};

TEST_F(CupsQueue, JobsArriveAtThePrinterByteForByte) {
    // Every byte value, NULs and ESC sequences among them.
    const std::string first = std::string("\x1b@\0\x1b" "d\x03", 6) + jobData(200000, 7);
    StreamHandle queue = TlOpenQueueA(kQueue);
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    for (size_t at = 0; at < first.size(); at += 65536) {
        const int n = static_cast<int>(std::min<size_t>(65536, first.size() - at));
        ASSERT_EQ(TlWrite(queue, first.data() + at, n), n) << TlLastErrorMessage();
    }
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_SAME_BYTES(first, nextJob());

    const std::string second = std::string("\x1d" "V\0\n\0", 5) + jobData(3000, 8);
    queue = TlOpenUriA((std::string("queue:") + kQueue + "?timeout=10000").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, second.data(), static_cast<int>(second.size())),
              static_cast<int>(second.size()));
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_SAME_BYTES(second, nextJob());
}

TEST_F(CupsQueue, AQueueCannotBeRead) {
    StreamHandle queue = TlOpenQueueA(kQueue);
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    char buffer[16];
    EXPECT_EQ(TlRead(queue, buffer, sizeof buffer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(TlWrite(queue, "still prints\n", 13), 13);
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    EXPECT_EQ(nextJob(), "still prints\n");
}

TEST_F(CupsQueue, MissingAndClosedQueuesFailWithTheirReason) {
    struct Case {
        const char* name;
        int code;
    };
    for (const Case& c : {Case{"NoSuchQueue", TL_ERROR_NOT_FOUND}, Case{kClosedQueue, TL_ERROR_BUSY}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TlOpenQueueA(c.name), nullptr);
        EXPECT_EQ(TlLastError(), c.code) << TlLastErrorMessage();
        EXPECT_THAT(TlLastErrorMessage(),
                    AllOf(HasSubstr(std::string("print queue ") + c.name), HasSubstr(cups_->server())));
    }
}

// The time a call took, in milliseconds.
template <typename Call>
long long millisecondsOf(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// CUPS stops a queue at its first backend failure and a stopped queue
// still takes jobs, which would pile up unseen: a stopped queue, like one
// that rejects jobs, is refused with its state and reason.
TEST_F(CupsQueue, StoppedAndRejectingQueuesAreRefusedWithTheirReason) {
    const struct {
        const char* name;
        int code;
        std::string says;
    } cases[] = {
        {kStoppedQueue, TL_ERROR_UNREACHABLE,
         std::string("the queue ") + kStoppedQueue + " is stopped: Unplugged or turned off"},
        {kClosedQueue, TL_ERROR_BUSY, std::string("the queue ") + kClosedQueue + " is not accepting jobs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TlOpenQueueA(c.name), nullptr);
        EXPECT_EQ(TlLastError(), c.code) << TlLastErrorMessage();
        EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(c.says), HasSubstr(cups_->server())));
    }
}

// A raw job to an IPP Everywhere queue would reach the IPP printer
// unfiltered: refused, unless the address asks for it.
TEST_F(CupsQueue, ARawJobToAnIppEverywhereQueueIsRefusedUnlessAskedFor) {
    EXPECT_EQ(TlOpenQueueA(kEverywhereQueue), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(std::string("the queue ") + kEverywhereQueue +
                                                      " prints through IPP Everywhere"),
                                            HasSubstr("everywhere=raw")));
    StreamHandle queue =
        TlOpenUriA((std::string("queue:") + kEverywhereQueue + "?everywhere=raw").c_str());
    EXPECT_NE(queue, nullptr) << TlLastErrorMessage();
    if (queue) TlAbandon(queue);
}

// A server that asks for a sign-in gets none from a program that cannot
// answer: the open fails at once, saying so, rather than prompting on a
// terminal.
TEST_F(CupsQueue, AServerThatAsksForASignInFailsTheOpenAtOnce) {
    unsetenv("TILLORO_CUPS_PASSWORD");
    StreamHandle queue = nullptr;
    const long long ms = millisecondsOf(
        [&] { queue = TlOpenUriA((std::string("queue:") + kSignInQueue + "?timeout=5000").c_str()); });
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_PERMISSION_DENIED) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(std::string("print queue ") + kSignInQueue),
                                            HasSubstr("the print server asks for a sign-in")));
    EXPECT_LT(ms, 5000);
    if (queue) TlClose(queue);
}

// wait=MS: the close follows the job until it has printed.
TEST_F(CupsQueue, AFollowedJobHasReachedThePrinterWhenTheCloseSucceeds) {
    StreamHandle queue = TlOpenUriA((std::string("queue:") + kQueue + "?wait=20000").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "followed\n", 9), 9);
    std::string atPrinter;
    std::thread printer([&] { atPrinter = nextJob(); });
    TlClose(queue);
    const int code = TlLastError();
    const std::string why = TlLastErrorMessage();
    const bool printedBeforeTheClose = !atPrinter.empty();
    printer.join();
    EXPECT_EQ(code, TL_ERROR_NONE) << why;
    EXPECT_TRUE(printedBeforeTheClose);
    EXPECT_EQ(atPrinter, "followed\n");
}

// A followed job that has not printed in time (the printer takes the job
// but never ends it), or that CUPS holds after its backend failed, fails
// the close with the reason.
TEST_F(CupsQueue, AFollowedJobThatDoesNotPrintFailsTheClose) {
    const struct {
        const char* queue;
        int waitMs;
        int code;
        const char* says;
    } cases[] = {
        {kQueue, 1000, TL_ERROR_TIMED_OUT, "had not printed within 1000 ms: it is still printing"},
        {kFailingQueue, 20000, TL_ERROR_IO,
         "is held and will not print until it is released: Unable to open serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string uri =
            std::string("queue:") + c.queue + "?wait=" + std::to_string(c.waitMs);
        StreamHandle queue = TlOpenUriA(uri.c_str());
        ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
        ASSERT_EQ(TlWrite(queue, "never\n", 6), 6);
        const long long ms = millisecondsOf([&] { TlClose(queue); });
        EXPECT_EQ(TlLastError(), c.code) << TlLastErrorMessage();
        EXPECT_THAT(TlLastErrorMessage(),
                    AllOf(HasSubstr(std::string("print queue ") + c.queue), HasSubstr(c.says)));
        EXPECT_LT(ms, c.waitMs + 5000);
    }
}

// A job whose server goes away, or stops answering, fails with a reason
// that names the queue, within the address's timeout, and prints nothing.
// (One server per test: libcups keeps the server it was first given.)
void CupsQueue::failTheServerMidJob(bool frozen) {
    StreamHandle queue = TlOpenUriA((std::string("queue:") + kQueue + "?timeout=1000").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    const std::string part = jobData(65536, 9);
    ASSERT_EQ(TlWrite(queue, part.data(), static_cast<int>(part.size())), 65536);
    if (frozen) {
        cups_->freeze();
    } else {
        cups_->kill();
    }
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)  // up to 4 MiB, beyond any socket buffer
        failed = TlWrite(queue, part.data(), static_cast<int>(part.size())) != 65536;
    if (failed) {
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr(std::string("print queue ") + kQueue));
    }
    TlClose(queue);
    EXPECT_EQ(TlLastError(), frozen ? TL_ERROR_TIMED_OUT : TL_ERROR_DISCONNECTED);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr(std::string("print queue ") + kQueue));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(CupsQueue, AJobWhoseServerGoesAwayFailsWithItsReason) { failTheServerMidJob(false); }

TEST_F(CupsQueue, AJobWhoseServerStopsAnsweringFailsWithinTheTimeout) { failTheServerMidJob(true); }

// An abandoned job is withdrawn from the server: the next job is the
// first thing the printer receives.
TEST_F(CupsQueue, AnAbandonedJobNeverPrints) {
    StreamHandle queue = TlOpenQueueA(kQueue);
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "half a receipt\n", 15), 15);
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    queue = TlOpenQueueA(kQueue);
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "whole\n", 6), 6);
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_EQ(nextJob(), "whole\n");
}

// A job whose write failed on a hung scheduler could not be withdrawn
// either: abandoning it says so rather than that nothing will print.
TEST_F(CupsQueue, AJobThatCouldNotBeWithdrawnSaysSo) {
    StreamHandle queue = TlOpenUriA((std::string("queue:") + kQueue + "?timeout=300").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    cups_->freeze();
    const std::string part = jobData(65536, 12);
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)  // up to 4 MiB, beyond any socket buffer
        failed = TlWrite(queue, part.data(), static_cast<int>(part.size())) != 65536;
    EXPECT_TRUE(failed);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT) << TlLastErrorMessage();
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr(std::string("withdrawing job 1 from print queue ") + kQueue));
}

// A job whose end the scheduler never answers did not print, whether the
// scheduler hangs or goes away after the last byte.
TEST_F(CupsQueue, AJobWhoseEndIsNeverAnsweredFails) {
    StreamHandle queue = TlOpenUriA((std::string("queue:") + kQueue + "?timeout=500").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    const std::string job = jobData(10000, 11);
    ASSERT_EQ(TlWrite(queue, job.data(), static_cast<int>(job.size())), 10000);
    cups_->freeze();
    const long long ms = millisecondsOf([&] { TlClose(queue); });
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(),
                AllOf(HasSubstr(std::string("print queue ") + kQueue), HasSubstr("500 ms")));
    EXPECT_LT(ms, 5000) << "a close bounded by 500 ms took " << ms << " ms";
}

TEST_F(CupsQueue, AJobWhoseSchedulerEndsBeforeItsEndFails) {
    StreamHandle queue = TlOpenUriA((std::string("queue:") + kQueue + "?timeout=500").c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "half a receipt\n", 15), 15);
    cups_->kill();
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr(std::string("print queue ") + kQueue));
}

// On a scheduler that accepts connections but answers nothing, an open
// fails as a timeout within a few times the address's timeout, for a
// queue it has and for one it has not (which cannot be told then).
TEST_F(CupsQueue, AnOpenOnAHungSchedulerTimesOut) {
    cups_->freeze();
    for (const char* name : {kQueue, "NoSuchQueue"}) {
        SCOPED_TRACE(name);
        StreamHandle queue = nullptr;
        const long long ms = millisecondsOf(
            [&] { queue = TlOpenUriA((std::string("queue:") + name + "?timeout=400").c_str()); });
        EXPECT_EQ(queue, nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT) << TlLastErrorMessage();
        EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(cups_->server()), HasSubstr("400 ms")));
        EXPECT_LT(ms, 4000) << "an open bounded by 400 ms took " << ms << " ms";
        if (queue) TlClose(queue);
    }
}

// The listing gives up on a hung scheduler within its own time limit
// (3 s), however many requests it makes and however often it is asked.
TEST_F(CupsQueue, TheListGivesUpOnAHungScheduler) {
    cups_->freeze();
    TlPrinterList* list = nullptr;
    const long long ms = millisecondsOf([&] { list = TlListPrinters(); });
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < TlPrinterCount(list); ++i)
        EXPECT_NE(std::string(TlPrinterField(list, i, TL_FIELD_KIND)), "queue");
    TlFreePrinterList(list);
    EXPECT_LT(ms, 6000) << "a listing bounded by 3 s took " << ms << " ms";
}

// A scheduler that is not running is named as such, not as errno's text.
TEST_F(CupsQueue, ASchedulerThatIsNotRunningIsNamed) {
    cups_->kill();
    EXPECT_EQ(TlOpenQueueA(kQueue), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_UNREACHABLE) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(cups_->server()), HasSubstr("not running"),
                                            Not(HasSubstr("Host is down"))));
}

TEST_F(CupsQueue, TheListShowsEachQueueWithItsDevice) {
    TlPrinterList* list = TlListPrinters();
    ASSERT_NE(list, nullptr);
    int found = 0;
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        if (std::string(TlPrinterField(list, i, TL_FIELD_KIND)) != "queue") continue;
        const std::string name = TlPrinterField(list, i, TL_FIELD_QUEUE);
        if (name != kQueue && name != kClosedQueue) continue;
        ++found;
        EXPECT_EQ(std::string(TlPrinterField(list, i, TL_FIELD_ADDRESS)), "queue:" + name);
        EXPECT_EQ(std::string(TlPrinterField(list, i, TL_FIELD_PORT)),
                  "socket://127.0.0.1:" + std::to_string(printer_.port()));
    }
    TlFreePrinterList(list);
    EXPECT_EQ(found, 2);
}

}  // namespace
