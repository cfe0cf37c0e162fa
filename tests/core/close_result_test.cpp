// What a close says about the job: TlClose, close() and closeChecked() of
// every transport take the driver's word on the close (the optional
// "CloseResult" entry) and leave it in TlLastError for the calling thread,
// while the driver still sees exactly the close entries of the twenty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

class CloseResultTest : public BoundDriverTest {};

struct Transport {
    const char* name;
    std::function<StreamHandle()> open;
    std::function<std::unique_ptr<TilloroStream>()> make;  // opened with the class's own open
    const char* closeEntry;                                // as the fake records the last close
};

const Transport kTransports[] = {
    {"network", [] { return TlOpenNet("10.0.0.7"); },
     [] {
         auto s = std::make_unique<TilloroNet>();
         s->open("10.0.0.7", 9100, 5000);
         return std::unique_ptr<TilloroStream>(std::move(s));
     },
     "CloseNetPor(100)"},
    {"serial", [] { return TlOpenCom2("COM1", 9600); },
     [] {
         auto s = std::make_unique<TilloroCom>();
         s->open("COM1", 9600);
         return std::unique_ptr<TilloroStream>(std::move(s));
     },
     "CloseCom(100)"},
    {"parallel", [] { return TlOpenLpt2("LPT1"); },
     [] {
         auto s = std::make_unique<TilloroLpt>();
         s->open("LPT1");
         return std::unique_ptr<TilloroStream>(std::move(s));
     },
     "CloseLpt(100)"},
    {"USB", [] { return TlOpenUsb(); },
     [] {
         auto s = std::make_unique<TilloroUsb>();
         s->open();
         return std::unique_ptr<TilloroStream>(std::move(s));
     },
     "CloseUsb(101)"},  // the handle that carried the job
};

constexpr const char* kLost =
    "network printer 10.0.0.7 port 9100 ended the connection (Connection reset by peer) before "
    "it acknowledged the last 98000 bytes of the job: it may not have printed";

TEST_F(CloseResultTest, TlCloseReportsALostJobAndClearsTheErrorForAConfirmedOne) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        fakedriver::reset();
        StreamHandle lost = t.open();
        ASSERT_NE(lost, nullptr);
        fakedriver::script("CloseResult", -1);
        fakedriver::setReason(TL_ERROR_DISCONNECTED, kLost);
        TlClose(lost);
        EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
        EXPECT_STREQ(TlLastErrorMessage(), kLost);
        EXPECT_THAT(driverCalls(), Contains(t.closeEntry));  // the close entry, asked nothing new

        fakedriver::reset();
        StreamHandle confirmed = t.open();
        ASSERT_NE(confirmed, nullptr);
        EXPECT_EQ(TlOpenQueueA(nullptr), nullptr);  // an earlier error the close must not leave
        TlClose(confirmed);
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        EXPECT_STREQ(TlLastErrorMessage(), "");
    }
}

TEST_F(CloseResultTest, TheClassesCloseRecordsTheSameAndCloseCheckedReturnsIt) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        fakedriver::reset();
        auto stream = t.make();
        ASSERT_TRUE(stream->isOpen());
        fakedriver::script("CloseResult", -1);
        fakedriver::setReason(TL_ERROR_TIMED_OUT, "took nothing more");
        stream->close();
        EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
        EXPECT_STREQ(TlLastErrorMessage(), "took nothing more");

        fakedriver::reset();
        stream = t.make();
        fakedriver::script("CloseResult", -1);
        EXPECT_FALSE(stream->closeChecked());  // no reason given: the library says so
        EXPECT_EQ(TlLastError(), TL_ERROR_DRIVER_FAILED);
        EXPECT_FALSE(stream->isOpen());
        stream = t.make();
        EXPECT_TRUE(stream->closeChecked());
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        EXPECT_TRUE(stream->closeChecked());  // nothing open: nothing lost
    }
}

TEST_F(CloseResultTest, AQueuesCloseCheckedIsItsJobsOutcome) {
    TilloroQueue queue;
    queue.open("Receipts");
    ASSERT_TRUE(queue.isOpen());
    fakedriver::script("CloseQueue", -1);
    fakedriver::setReason(TL_ERROR_NOT_FOUND, "the queue Receipts is gone");
    EXPECT_FALSE(queue.closeChecked());
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_STREQ(TlLastErrorMessage(), "the queue Receipts is gone");
    EXPECT_THAT(driverCalls(), ElementsAre("OpenQueue(\"Receipts\",0)", "CloseQueue(100)"));
}

}  // namespace
