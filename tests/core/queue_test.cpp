// Print queue streams against the recording fake: the flat opens and
// "queue:" addresses reach the driver's queue entries, reads are refused
// without a driver call, and TlClose reports how the job ended. Against
// the partial fake (no queue entries) every open names the missing entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Binds the full fake through the base class's default path. Each test starts with an empty log
// and handles counting from 100, so "CloseQueue(100)" is the end of the first job opened.
class QueueTest : public BoundDriverTest {};

TEST_F(QueueTest, EachOpenBeginsAJobAndCloseEndsIt) {
    struct Case {
        const char* name;
        std::function<StreamHandle()> open;
        const char* opened;  // as the fake records it
    };
    const Case cases[] = {
        {"A", [] { return TlOpenQueueA("Receipts"); }, "OpenQueue(\"Receipts\",0)"},
        {"W", [] { return TlOpenQueueW(L"Kitchen"); }, "OpenQueue(\"Kitchen\",0)"},
        {"address", [] { return TlOpenUriA("queue:%5C%5Csrv%5CFront%20desk?timeout=2500"); },
         "OpenQueue(\"\\x5C\\x5Csrv\\x5CFront desk\",2500)"},
        {"wide address", [] { return TlOpenUriW(L"QUEUE:Bar"); }, "OpenQueue(\"Bar\",0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the handles at 100 as well as emptying the log, so each row can expect the same
        // handle in its write and close.
        fakedriver::reset();
        StreamHandle queue = c.open();
        ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
        // Five bytes with a NUL among them: ESC, "@", "A", NUL, "B". The count has to be passed on
        // as given, since taking the data as a C string would stop after three.
        EXPECT_EQ(TlWrite(queue, "\x1b@A\0B", 5), 5);
        TlClose(queue);
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        EXPECT_THAT(driverCalls(),
                    ElementsAre(c.opened, "WriteQueue(100,\"\\x1B@A\\x00B\",5)", "CloseQueue(100)"));
    }
}

TEST_F(QueueTest, ReadsAndStatusQueriesAreRefusedWithoutADriverCall) {
    StreamHandle queue = TlOpenQueueA("Receipts");
    ASSERT_NE(queue, nullptr);
    char buffer[8];
    EXPECT_EQ(TlRead(queue, buffer, sizeof buffer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("print queue Receipts"));
    // A status request would print as part of the job.
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(queue, 200, &status), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(TlPortStatus(queue), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    // A queue answers nothing: the wait is refused whatever the id, so a
    // program can ask before it sends the receipt.
    for (const char* id : {"ABCD", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(TlWaitPrinted(queue, id, 1000, &status), -1);
        EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr("print queue Receipts"));
    }
    TlClose(queue);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenQueue(\"Receipts\",0)", "CloseQueue(100)"));
}

TEST_F(QueueTest, AFailedJobLeavesItsReasonAfterClose) {
    StreamHandle queue = TlOpenQueueA("Receipts");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(TlWrite(queue, "abc", 3), 3);
    // The scripted result serves one call. The reason is set before TlClose because the job's
    // outcome, with its code and text, has to be picked up during the close; afterwards the handle
    // is gone.
    fakedriver::script("CloseQueue", -1);
    fakedriver::setReason(TL_ERROR_BUSY, "print queue Receipts is not accepting jobs");
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_BUSY);
    EXPECT_STREQ(TlLastErrorMessage(), "print queue Receipts is not accepting jobs");

    // Without a reason from the driver the queue is still named; the next
    // job that goes clears the error.
    fakedriver::setReason(TL_ERROR_NONE, "");
    // The driver now fails the close but gives code 0 and no text, so the library supplies its own
    // error and names the queue itself.
    queue = TlOpenQueueA("Receipts");
    fakedriver::script("CloseQueue", -1);
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_DRIVER_FAILED);
    EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr("print queue Receipts"), HasSubstr("no reason")));
    // Nothing is scripted for this close, so the fake returns 0 and the earlier failure is
    // cleared.
    queue = TlOpenQueueA("Receipts");
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
}

// Other streams record their own close's outcome (close_result_test.cpp);
// a driver that cannot report one leaves the error as it was.
TEST_F(QueueTest, OtherStreamsCloseWithoutTouchingTheErrorWhenTheDriverCannotSay) {
    StreamHandle lpt = TlOpenLpt2("LPT1");
    ASSERT_NE(lpt, nullptr);
    EXPECT_EQ(TlOpenQueueA(nullptr), nullptr);
    ASSERT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    fakedriver::script("CloseResult", 1);
    TlClose(lpt);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
}

TEST_F(QueueTest, RefusedOpensAndBadNames) {
    fakedriver::script("OpenQueue", -1);
    fakedriver::setReason(TL_ERROR_NOT_FOUND, "there is no print queue Nope");
    EXPECT_EQ(TlOpenUriA("queue:Nope"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_STREQ(TlLastErrorMessage(), "there is no print queue Nope");

    // Empties the log of the refused open above, so the final check covers just the bad names,
    // which must be rejected before the driver is called.
    fakedriver::reset();
    EXPECT_EQ(TlOpenQueueA(""), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlOpenQueueW(nullptr), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlOpenUriA("queue:"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

TEST_F(QueueTest, TheClassEndsItsJobOnceAndReportsTheOutcome) {
    TilloroQueue queue;
    queue.open("Receipts", 700);
    ASSERT_TRUE(queue.isOpen());
    queue.open("Other");  // ignored while open
    char buffer[2];
    EXPECT_EQ(queue.read(buffer, 2), -1);
    fakedriver::script("CloseQueue", -1);
    // The -1 is the driver's scripted answer, and the stream is closed even though the job failed.
    // The second finish() also returns -1, but because no job is open; the log shows a single
    // "CloseQueue(100)".
    EXPECT_EQ(queue.finish(), -1);
    EXPECT_FALSE(queue.isOpen());
    EXPECT_EQ(queue.finish(), -1);
    EXPECT_EQ(queue.write("x", 1), 0);
    // The wide open gives no timeout, so 0 reaches the driver. The handle is 101 because nothing
    // was reset since the first job.
    queue.open(L"Receipts");
    EXPECT_EQ(queue.finish(), 0);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenQueue(\"Receipts\",700)", "CloseQueue(100)",
                                           "OpenQueue(\"Receipts\",0)", "CloseQueue(101)"));
}

// TlAbandon withdraws a queue's job (AbandonQueue in place of CloseQueue)
// and says whether it went; other streams close as with TlClose.
TEST_F(QueueTest, AbandonWithdrawsTheJobInsteadOfEndingIt) {
    StreamHandle queue = TlOpenQueueA("Receipts");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(TlWrite(queue, "half", 4), 4);
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();

    queue = TlOpenQueueA("Receipts");
    fakedriver::script("AbandonQueue", -1);
    fakedriver::setReason(TL_ERROR_TIMED_OUT, "withdrawing job 7 from print queue Receipts: no answer");
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_STREQ(TlLastErrorMessage(), "withdrawing job 7 from print queue Receipts: no answer");
    fakedriver::setReason(TL_ERROR_NONE, "");

    StreamHandle lpt = TlOpenLpt2("LPT1");
    ASSERT_NE(lpt, nullptr);
    EXPECT_EQ(TlOpenQueueA(nullptr), nullptr);
    TlAbandon(lpt);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);  // the close's outcome, as after TlClose
    TlAbandon(nullptr);
    EXPECT_THAT(driverCalls(),
                ElementsAre("OpenQueue(\"Receipts\",0)", "WriteQueue(100,\"half\",4)", "AbandonQueue(100)",
                            "OpenQueue(\"Receipts\",0)", "AbandonQueue(101)", "OpenLptA(\"LPT1\")",
                            "CloseLpt(102)"));
}

// The class withdraws its job when abandon() is asked for and when an
// exception destroys it; a plain destruction ends the job.
TEST_F(QueueTest, TheClassWithdrawsAJobThatAnExceptionCutShort) {
    {
        TilloroQueue queue;
        queue.open("Receipts");
        EXPECT_EQ(queue.abandon(), 0);
        EXPECT_FALSE(queue.isOpen());
        EXPECT_EQ(queue.abandon(), -1);
    }
    try {
        TilloroQueue queue;
        queue.open("Receipts");
        queue.write("half", 4);
        throw std::runtime_error("the receipt could not be made");
    } catch (const std::runtime_error&) {
    }
    {
        TilloroQueue queue;
        queue.open("Receipts");
    }
    EXPECT_THAT(driverCalls(),
                ElementsAre("OpenQueue(\"Receipts\",0)", "AbandonQueue(100)", "OpenQueue(\"Receipts\",0)",
                            "WriteQueue(101,\"half\",4)", "AbandonQueue(101)",
                            "OpenQueue(\"Receipts\",0)", "CloseQueue(102)"));
}

}  // namespace
