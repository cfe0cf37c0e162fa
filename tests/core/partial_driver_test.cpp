// A driver library that lacks some entries: it still binds, and the missing
// operations fail without being called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Binds a fake driver that lacks several entries and checks how each kind of stream copes. An open
// without its entry fails, while a stream that could be opened keeps working for the operations
// that are present. The recorded driver calls show that nothing was called in place of a missing
// entry, and the last error names the entry.
class PartialDriverTest : public BoundDriverTest {
protected:
    PartialDriverTest() : BoundDriverTest(partialFakeDriverPath()) {}
};

TEST_F(PartialDriverTest, OpensWhoseEntryIsMissingFail) {
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    EXPECT_EQ(TlOpenCom(L"COM1", 9600), nullptr);
    EXPECT_EQ(TlOpenLpt(L"LPT1"), nullptr);
    EXPECT_EQ(TlOpenUsbById(1, 2), nullptr);
    // The failures come from the library itself: not one call reached the driver.
    EXPECT_THAT(driverCalls(), IsEmpty());
}

TEST_F(PartialDriverTest, AMissingEntryIsNamedAndTheDriverGivesNoReasons) {
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::AllOf(::testing::HasSubstr("serial port COM1"),
                                                       ::testing::HasSubstr("no \"OpenComA\" entry")));
    // This fake has no "GetLastErrorInfo": a refusal is reported as such.
    fakedriver::script("OpenLptA", -1);
    // This entry exists and refuses, so the code differs from the missing-entry code just above.
    EXPECT_EQ(TlOpenLpt2("LPT1"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_DRIVER_FAILED);
    StreamHandle net = TlOpenNet("10.0.0.1");
    char buffer[4];
    // The count is 0, as for a silent printer, so a caller has to look at the code to learn that
    // reading is not possible at all.
    EXPECT_EQ(TlRead(net, buffer, 4), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY);
    TlClose(net);
}

TEST_F(PartialDriverTest, NetworkWorksWithoutServiceAndReadEntries) {
    StreamHandle net = TlOpenNet("10.0.0.1");
    ASSERT_NE(net, nullptr);
    char buffer[4];
    EXPECT_EQ(TlWrite(net, "abc", 3), 3);
    EXPECT_EQ(TlRead(net, buffer, 4), 0);
    TlClose(net);
    // The log holds connect, write and close. The service start and stop are simply left out, and
    // the read that returned 0 left no call.
    EXPECT_THAT(driverCalls(), ElementsAre("ConnectNetPortByIp(\"10.0.0.1\",9100,5000)",
                                           "WriteToNetPort(100,\"abc\",3)", "CloseNetPor(100)"));
}

TEST_F(PartialDriverTest, UsbWithoutACloseEntryStillClosesTheStream) {
    TilloroUsb usb;
    usb.open();
    ASSERT_TRUE(usb.isOpen());
    usb.close();
    EXPECT_FALSE(usb.isOpen());
    // No close call is recorded, yet the object no longer counts as open.
    EXPECT_THAT(driverCalls(), ElementsAre("OpenUsb()", "OpenUsb()"));
}

TEST_F(PartialDriverTest, SerialTransfersWithoutEntriesReturnZero) {
    TilloroCom com;
    char buffer[4];
    // The object has not been opened at this point, and the transfers still return 0 rather than a
    // negative value.
    EXPECT_EQ(com.write("abc", 3), 0);
    EXPECT_EQ(com.read(buffer, 4), 0);
    com.open("COM1", 9600);
    EXPECT_FALSE(com.isOpen());
}

// Without "GetPortStatus" there is no port status, and a silent printer
// stays silent.
TEST_F(PartialDriverTest, WithoutThePortStatusEntryASilentPrinterIsReportedAsSuch) {
    StreamHandle usb = TlOpenUsb();
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(TlPortStatus(usb), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("no \"GetPortStatus\" entry"));
    // An empty read plays the silent printer. The query must then report the timeout, not the
    // missing port status entry that the call before it met.
    fakedriver::script("ReadUsb", 0);
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(usb, 300, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_EQ(status.answered, 0);
    TlClose(usb);
}

TEST_F(PartialDriverTest, WithoutTheQueueEntriesAQueueOpenNamesTheMissingEntry) {
    for (StreamHandle queue : {TlOpenQueueA("Receipts"), TlOpenUriA("queue:Receipts")}) {
        EXPECT_EQ(queue, nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY);
        EXPECT_THAT(TlLastErrorMessage(),
                    ::testing::AllOf(::testing::HasSubstr("print queue Receipts"),
                                     ::testing::HasSubstr("no \"OpenQueue\" entry")));
    }
    TilloroQueue queue;
    queue.open("Receipts");
    EXPECT_FALSE(queue.isOpen());
    // Neither the two flat opens nor the class reached the driver.
    EXPECT_THAT(driverCalls(), IsEmpty());
}

}  // namespace

// A setting only the address entries carry is never dropped on the way to
// the per-transport entries: the open fails and names it, and the driver is
// not asked.
TEST_F(PartialDriverTest, AnAddressSettingOnlyTheAddressEntriesCarryIsRefusedNotDropped) {
    // Each address is valid and carries one such setting, so the refusal can be traced to it. The
    // expected text includes the equals sign, as the message quotes it.
    const std::pair<const char*, const char*> cases[] = {
        {"serial:/dev/ttyS0?hupcl=on", "\"hupcl=\""},
        {"usb://0416:5011?port=1-1.2", "\"port=\""},
        {"usb://0416:5011?interface=0", "\"interface=\""},
        {"queue:Receipts?wait=2000", "\"wait=\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TlOpenUriA(c.first), nullptr) << c.first;
        EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY) << c.first;
        EXPECT_THAT(TlLastErrorMessage(),
                    ::testing::AllOf(::testing::HasSubstr(c.second), ::testing::HasSubstr("\"OpenAddress\"")))
            << c.first;
    }
    // Checked after the loop, so it covers all four addresses: none was opened with its setting
    // left out.
    EXPECT_THAT(driverCalls(), IsEmpty());
}
