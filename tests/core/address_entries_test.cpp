// Printer addresses through a driver that opens them itself (the five
// address entries): every scheme goes to "OpenAddress" as written (a host
// name is looked up by TilloroEx first and opened through the network
// entries instead), reads,
// writes and closes to the stream entries, and the driver's reasons and
// names reach TlLastErrorMessage the same way through the flat functions
// and the C++ classes. Against the recording fake's build with the address
// entries (TlStreamFakeDriver, fake_driver.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TilloroEx.h"
#include "fake_driver.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Calls = std::vector<std::string>;

class AddressEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TlApiInitA(STREAM_FAKE_DRIVER), 1);
        fakedriver::reset();
    }
};

TEST_F(AddressEntries, EverySchemeOpensThroughTheDriverAsWritten) {
    const char* addresses[] = {"tcp://127.0.0.1:9100", "serial:/dev/ttyS0?baud=19200",
                               "usb://04b8:0202?serial=X1", "lpt:/dev/usb/lp0",
                               "queue:Receipts", "tcp://[::1]:9101?timeout=300"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        fakedriver::reset();
        StreamHandle stream = TlOpenUriA(address);
        ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        TlClose(stream);
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        EXPECT_THAT(fakedriver::calls(),
                    ElementsAre("OpenAddress(" + fakedriver::quote(address) + ",0)", "CloseStream(100)"));
    }
    // Wide text reaches the driver as UTF-8.
    fakedriver::reset();
    StreamHandle wide = TlOpenUriW(L"serial:/dev/tty\u00e9");
    ASSERT_NE(wide, nullptr);
    TlClose(wide);
    EXPECT_EQ(fakedriver::calls().front(),
              "OpenAddress(" + fakedriver::quote("serial:/dev/tty\xc3\xa9") + ",0)");
}

TEST_F(AddressEntries, AMalformedAddressNeverReachesTheDriver) {
    EXPECT_EQ(TlOpenUriA("tcp://127.1"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(fakedriver::calls(), IsEmpty());
}

TEST_F(AddressEntries, ReadsAndWritesGoToTheStreamEntriesAndNameThePrinterAsTheDriverDoes) {
    std::unique_ptr<TilloroStream> stream = TilloroAddress::open("tcp://127.0.0.1:9100");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(stream->write("abc", 3), 3);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    char buffer[16];
    fakedriver::script("ReadStream", 0);  // nothing within the stream's own timeout
    EXPECT_EQ(TlRead(stream.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_STREQ(TlLastErrorMessage(), "nothing arrived from network printer 127.0.0.1:9100 in time");
    fakedriver::script("WriteStream", -1);
    fakedriver::setReason(TL_ERROR_DISCONNECTED, "the printer closed the connection");
    EXPECT_EQ(stream->write("abc", 3), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
    EXPECT_STREQ(TlLastErrorMessage(), "the printer closed the connection");
    EXPECT_TRUE(stream->closeChecked());
    EXPECT_THAT(fakedriver::calls(),
                ElementsAre("OpenAddress(\"tcp://127.0.0.1:9100\",0)", "WriteStream(100,\"abc\",3)",
                            "ReadStream(100,buffer,16,-1)", "WriteStream(100,\"abc\",3)",
                            "CloseStream(100)"));
}

TEST_F(AddressEntries, TheDriversReasonIsTheSameThroughTheClassAndTheHandle) {
    const char reason[] = "network printer 127.0.0.1:9 refused the connection";
    fakedriver::setReason(TL_ERROR_REFUSED, reason);
    fakedriver::script("OpenAddress", -1);
    EXPECT_EQ(TilloroAddress::open("tcp://127.0.0.1:9"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_REFUSED);
    EXPECT_STREQ(TlLastErrorMessage(), reason);
    fakedriver::script("OpenAddress", -1);
    EXPECT_EQ(TlOpenUriA("tcp://127.0.0.1:9"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_REFUSED);
    EXPECT_STREQ(TlLastErrorMessage(), reason);
    // A failed close reports too, through either.
    StreamHandle stream = TlOpenUriA("tcp://127.0.0.1:9100");
    ASSERT_NE(stream, nullptr);
    fakedriver::script("CloseStream", -1);
    fakedriver::setReason(TL_ERROR_TIMED_OUT, "the printer acknowledged 10 of 20 bytes");
    TlClose(stream);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_STREQ(TlLastErrorMessage(), "the printer acknowledged 10 of 20 bytes");
}

TEST_F(AddressEntries, AQueueIsNotReadNorAskedAndItsJobCanBeWithdrawn) {
    StreamHandle queue = TlOpenUriA("queue:Receipts");
    ASSERT_NE(queue, nullptr);
    char buffer[4];
    EXPECT_EQ(TlRead(queue, buffer, sizeof buffer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(queue, 100, &status), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    EXPECT_THAT(fakedriver::calls(),
                ElementsAre("OpenAddress(\"queue:Receipts\",0)", "AbandonQueue(100)"));
}

}  // namespace
