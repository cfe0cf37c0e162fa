// The fourteen flat functions against the recording fake driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "TilloroApi.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks that each flat function turns into the right driver calls, in the right order, and that
// results come back unaltered. The fake logs every call as text and hands out handles counting up
// from 100, so the expected strings also show which handle goes where. Resetting it between rounds
// empties the log and restarts the numbering, while streams already open keep their handles. Two
// patterns recur: a network stream wraps its connection in a service start and stop, and a USB
// stream opens its device twice and owns both handles.
class FlatApiTest : public BoundDriverTest {};

TEST_F(FlatApiTest, NetworkOpenWithNoPrinterReturnsNullAndStopsTheService) {
    fakedriver::script("ConnectNetPortByIp", -1);
    EXPECT_EQ(TlOpenNet("10.0.0.99"), nullptr);
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "ConnectNetPortByIp(\"10.0.0.99\",9100,5000)",
                                           "CloseNetServ()"));
}

// TlOpenNet fills in port 9100 and a timeout of 5000, TlOpenNet2 only the timeout, and TlOpenNet3
// passes both as given. Port 65535 must arrive as it is, not as -1.
TEST_F(FlatApiTest, NetworkOpensFillInTheDefaults) {
    struct Case { std::function<StreamHandle()> open; const char* connect; };
    const Case cases[] = {
        {[] { return TlOpenNet("10.0.0.1"); }, "ConnectNetPortByIp(\"10.0.0.1\",9100,5000)"},
        {[] { return TlOpenNet2("10.0.0.2", 65535); }, "ConnectNetPortByIp(\"10.0.0.2\",65535,5000)"},
        {[] { return TlOpenNet3("::1", 9101, 250); }, "ConnectNetPortByIp(\"::1\",9101,250)"},
    };
    for (const auto& c : cases) {
        fakedriver::reset();
        StreamHandle stream = c.open();
        ASSERT_NE(stream, nullptr);
        TlClose(stream);
        EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", c.connect, "CloseNetPor(100)", "CloseNetServ()"));
    }
}

// Both ids have their top bit set. Widened through a signed 16-bit type, 0xFFFF would reach the
// driver as -1 and 0x8000 as -32768.
TEST_F(FlatApiTest, UsbIdsAreWidenedWithoutSignAndOpenedTwice) {
    StreamHandle stream = TlOpenUsbById(0xFFFF, 0x8000);
    ASSERT_NE(stream, nullptr);
    TlClose(stream);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenUsbByVidPid(65535,32768)", "OpenUsbByVidPid(65535,32768)",
                                           "CloseUsb(100)", "CloseUsb(101)"));
}

// The wide opens differ by transport: a wide serial name is converted and goes to OpenComA,
// whereas a wide parallel name goes unconverted to OpenLptW.
TEST_F(FlatApiTest, SerialAndParallelOpensReachTheirDriverEntries) {
    struct Case { std::function<StreamHandle()> open; Calls calls; };
    const Case cases[] = {
        {[] { return TlOpenCom(L"COM2", 19200); }, {"OpenComA(\"COM2\",19200)", "CloseCom(100)"}},
        {[] { return TlOpenCom2("/dev/ttyS0", 38400); }, {"OpenComA(\"/dev/ttyS0\",38400)", "CloseCom(100)"}},
        {[] { return TlOpenLpt(L"LPT1"); }, {"OpenLptW(L\"LPT1\")", "CloseLpt(100)"}},
        {[] { return TlOpenLpt2("/dev/usb/lp0"); }, {"OpenLptA(\"/dev/usb/lp0\")", "CloseLpt(100)"}},
        {[] { return TlOpenUsb(); }, {"OpenUsb()", "OpenUsb()", "CloseUsb(100)", "CloseUsb(101)"}},
    };
    for (const auto& c : cases) {
        fakedriver::reset();
        StreamHandle stream = c.open();
        ASSERT_NE(stream, nullptr) << c.calls[0];
        TlClose(stream);
        EXPECT_EQ(driverCalls(), c.calls);
    }
}

// Any negative result is a refusal, not just -1. A refused network open still has to stop the
// service it started. In the last case the first USB open fails with -9 and the second gives 8, so
// the second is attempted regardless and its handle must be released.
TEST_F(FlatApiTest, EveryRefusedOpenReturnsNullAndLeavesNothingOpen) {
    struct Case { std::function<StreamHandle()> open; const char* entry; std::vector<int> results; Calls closes; };
    const Case cases[] = {
        {[] { return TlOpenCom(L"COM1", 9600); }, "OpenComA", {-1}, {}},
        {[] { return TlOpenCom2("COM1", 9600); }, "OpenComA", {-32}, {}},
        {[] { return TlOpenLpt(L"LPT1"); }, "OpenLptW", {-2}, {}},
        {[] { return TlOpenLpt2("LPT1"); }, "OpenLptA", {-1}, {}},
        {[] { return TlOpenNet3("10.0.0.1", 9100, 10); }, "ConnectNetPortByIp", {-4}, {"CloseNetServ()"}},
        // Only the second USB open fails: the first handle is released.
        {[] { return TlOpenUsb(); }, "OpenUsb", {7, -1}, {"CloseUsb(7)"}},
        {[] { return TlOpenUsbById(1, 2); }, "OpenUsbByVidPid", {-9, 8}, {"CloseUsb(8)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        fakedriver::reset();
        // Results are used up in the order scripted, one per call to the entry, so {7, -1} means
        // the first open succeeds and the second fails.
        for (int result : c.results) fakedriver::script(c.entry, result);
        EXPECT_EQ(c.open(), nullptr);
        Calls closes;
        for (const auto& call : driverCalls()) {
            // Matches only names that begin with "Close", which covers the handle closes and
            // CloseNetServ() alike.
            if (call.rfind("Close", 0) == 0) closes.push_back(call);
        }
        EXPECT_EQ(closes, c.closes);
    }
}

TEST_F(FlatApiTest, NullHandlesAreHarmless) {
    char buffer[10];
    EXPECT_EQ(TlRead(nullptr, buffer, 10), 0);
    EXPECT_EQ(TlWrite(nullptr, "abc", 3), 0);
    TlClose(nullptr);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

// The USB stream took handles 100 and 101, so the network stream holds 102. Both writes return 0,
// and only the log shows that the USB one never reached the driver.
TEST_F(FlatApiTest, ZeroLengthWriteIsRefusedByUsbButPassedOnByNetwork) {
    StreamHandle usb = TlOpenUsb();
    StreamHandle net = TlOpenNet("10.0.0.1");
    fakedriver::reset();
    EXPECT_EQ(TlWrite(usb, "abc", 0), 0);
    EXPECT_EQ(TlWrite(net, "abc", 0), 0);
    EXPECT_THAT(driverCalls(), ElementsAre("WriteToNetPort(102,\"\",0)"));
    TlClose(usb);
    TlClose(net);
}

// USB data travels over the second handle, 104; the first, 103, is only opened and closed. The
// service stops right after the network handle closes, without waiting for the USB stream.
TEST_F(FlatApiTest, HandlesOfEveryTransportMixFreely) {
    StreamHandle streams[] = {TlOpenCom2("COM1", 9600), TlOpenLpt2("LPT1"), TlOpenNet("10.0.0.1"),
                              TlOpenUsb()};
    for (StreamHandle s : streams) ASSERT_NE(s, nullptr);
    fakedriver::reset();
    fakedriver::setReadData("OK");
    char buffer[2];
    for (StreamHandle s : streams) {
        EXPECT_EQ(TlWrite(s, "p", 1), 1);
        EXPECT_EQ(TlRead(s, buffer, 2), 2);
        // The buffer has no terminating zero, so the length is given explicitly.
        EXPECT_EQ(std::string(buffer, 2), "OK");
    }
    for (StreamHandle s : streams) TlClose(s);
    EXPECT_THAT(driverCalls(),
                ElementsAre("WriteCom(100,\"p\",1)", "ReadCom(100,buffer,2)", "WriteLpt(101,\"p\",1)",
                            "ReadLpt(101,buffer,2)", "WriteToNetPort(102,\"p\",1)",
                            "ReadFromNetPort(102,buffer,2)", "WriteUsb(104,\"p\",1)", "ReadUsb(104,buffer,2)",
                            "CloseCom(100)", "CloseLpt(101)", "CloseNetPor(102)", "CloseNetServ()",
                            "CloseUsb(103)", "CloseUsb(104)"));
}

// Negative driver results reach the caller as they are, so a caller must not treat the return
// value as a byte count before checking its sign.
TEST_F(FlatApiTest, ReadAndWriteCountsPassThroughUnchanged) {
    StreamHandle net = TlOpenNet("10.0.0.1");
    fakedriver::script("WriteToNetPort", -10054);
    fakedriver::script("ReadFromNetPort", -1);
    char buffer[4];
    EXPECT_EQ(TlWrite(net, "abcd", 4), -10054);
    EXPECT_EQ(TlRead(net, buffer, 4), -1);
    TlClose(net);
}

}  // namespace
