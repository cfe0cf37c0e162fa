// The stream classes against the recording fake driver, loaded through the
// real binding path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "TilloroEx.h"
#ifdef _WIN32
#include <windows.h>
#endif
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs on the full fake, the base class's default, since these tests need close, service and
// wide-name entries that the partial build lacks.
class StreamTest : public BoundDriverTest {};

// One row per transport: how to make and open it, and what closing an open
// stream must send to the driver (handles start at 100).
struct TransportCase {
    const char* name;
    // Returns a raw pointer that the caller owns; the tests either wrap it in a unique_ptr or
    // delete it themselves.
    std::function<TilloroStream*()> make;
    // The open signatures differ between the classes, so the row casts the base reference down
    // without a check. It must be given a stream from the make of the same row.
    std::function<void(TilloroStream&)> open;
    // Holds for a log that was reset just before the stream opened. USB lists two closes because
    // it holds two handles.
    Calls closeCalls;
};

std::vector<TransportCase> transports() {
    return {
        {"Com", [] { return new TilloroCom; },
         [](TilloroStream& s) { static_cast<TilloroCom&>(s).open("COM1", 9600); }, {"CloseCom(100)"}},
        {"Lpt", [] { return new TilloroLpt; },
         [](TilloroStream& s) { static_cast<TilloroLpt&>(s).open("LPT1"); }, {"CloseLpt(100)"}},
        {"Net", [] { return new TilloroNet; },
         [](TilloroStream& s) { static_cast<TilloroNet&>(s).open("10.0.0.7", 9100, 5000); },
         {"CloseNetPor(100)"}},
        {"Usb", [] { return new TilloroUsb; },
         [](TilloroStream& s) { static_cast<TilloroUsb&>(s).open(0x0519, 0x0001); },
         {"CloseUsb(100)", "CloseUsb(101)"}},
    };
}

// The calls of `all` from the first close entry on, skipping the network
// service entries, which the Net row makes on construction and destruction.
Calls closesIn(const Calls& all) {
    Calls out;
    for (const auto& call : all) {
        // rfind with position 0 is a prefix test. The filter works entry by entry and keeps the
        // order: "InitNetSev()", "ConnectNetPortByIp(...)", "CloseNetPor(100)", "CloseNetServ()"
        // leaves just "CloseNetPor(100)".
        if (call.rfind("Close", 0) == 0 && call != "CloseNetServ()") out.push_back(call);
    }
    return out;
}

TEST_F(StreamTest, FreshStreamsAreClosedAndCloseMakesNoDriverCall) {
    for (const auto& transport : transports()) {
        SCOPED_TRACE(transport.name);
        // Comes before make() because a network stream already calls the driver when constructed,
        // and because each row expects handles from 100.
        fakedriver::reset();
        std::unique_ptr<TilloroStream> stream(transport.make());
        EXPECT_FALSE(stream->isOpen());
        stream->close();
        EXPECT_THAT(closesIn(driverCalls()), IsEmpty());
    }
}

TEST_F(StreamTest, DeletingAnOpenStreamThroughTheBaseClosesItsHandlesOnce) {
    for (const auto& transport : transports()) {
        SCOPED_TRACE(transport.name);
        fakedriver::reset();
        TilloroStream* stream = transport.make();
        transport.open(*stream);
        ASSERT_TRUE(stream->isOpen());
        // Deleting through the base pointer reaches the derived class's cleanup only with a
        // virtual destructor. The log belongs to the fake, so it can still be read once the stream
        // is gone.
        delete stream;
        EXPECT_EQ(closesIn(driverCalls()), transport.closeCalls);
    }
}

TEST_F(StreamTest, CloseReleasesOnceAndTheStreamCanBeOpenedAgain) {
    for (const auto& transport : transports()) {
        SCOPED_TRACE(transport.name);
        fakedriver::reset();
        std::unique_ptr<TilloroStream> stream(transport.make());
        transport.open(*stream);
        stream->close();
        // The second close must find no handle left; otherwise the log would show the row's close
        // calls twice.
        stream->close();
        EXPECT_FALSE(stream->isOpen());
        EXPECT_EQ(closesIn(driverCalls()), transport.closeCalls);
        transport.open(*stream);
        EXPECT_TRUE(stream->isOpen());
    }
}

TEST_F(StreamTest, AnyNegativeDriverHandleMeansNotOpenAndIsNeverClosed) {
    // Three different negative values, none of them -1, so that a check for exactly -1 would fail
    // here. The fake returns a scripted value from an open as it is, without allotting a handle.
    fakedriver::script("OpenComA", -7);
    fakedriver::script("OpenLptA", -2);
    fakedriver::script("ConnectNetPortByIp", -10060);
    TilloroCom com;
    TilloroLpt lpt;
    TilloroNet net;
    com.open("COM3", 115200);
    lpt.open("LPT2");
    net.open("10.0.0.7", 9100, 5000);
    EXPECT_FALSE(com.isOpen());
    EXPECT_FALSE(lpt.isOpen());
    EXPECT_FALSE(net.isOpen());
    com.close();
    lpt.close();
    net.close();
    EXPECT_THAT(closesIn(driverCalls()), IsEmpty());
}

TEST_F(StreamTest, CountsComeBackFromTheDriverUnchanged) {
    TilloroCom com;
    com.open("COM1", 9600);
    // A negative count from the driver is handed to the caller as it is, neither turned into 0 nor
    // into -1. Likewise a short read of 3 out of 8 is reported as 3.
    fakedriver::script("WriteCom", -5);
    fakedriver::script("ReadCom", 3);
    char buffer[8] = {};
    EXPECT_EQ(com.write("abc", 3), -5);
    EXPECT_EQ(com.read(buffer, 8), 3);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenComA(\"COM1\",9600)", "WriteCom(100,\"abc\",3)",
                                           "ReadCom(100,buffer,8)"));
}

// The serial, parallel and network classes do not check for being open on a transfer; they pass -1
// and leave the answer to the driver. USB streams differ and return 0 themselves. "InitNetSev()"
// in the log comes from constructing net.
TEST_F(StreamTest, ClosedSingleHandleStreamsStillPassTheirHandleToTheDriver) {
    TilloroLpt lpt;
    TilloroNet net;
    char buffer[4];
    lpt.write("x", 1);
    net.read(buffer, 4);
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "WriteLpt(-1,\"x\",1)",
                                           "ReadFromNetPort(-1,buffer,4)"));
}

TEST_F(StreamTest, ReopeningASingleHandleStreamReplacesTheHandleWithoutClosingIt) {
    TilloroLpt lpt;
    lpt.open("LPT1");
    lpt.open("LPT2");
    lpt.close();
    EXPECT_THAT(driverCalls(), ElementsAre("OpenLptA(\"LPT1\")", "OpenLptA(\"LPT2\")", "CloseLpt(101)"));
}

// --- Network service reference counting -----------------------------------

TEST_F(StreamTest, NetworkServiceRunsFromTheFirstStreamToTheLast) {
    // Held by unique_ptr so that each stream can be ended at a chosen moment. The second stream
    // adds no "InitNetSev()", and ending the first adds no "CloseNetServ()", since the service is
    // shared and must last until its last user goes.
    auto first = std::make_unique<TilloroNet>();
    auto second = std::make_unique<TilloroNet>();
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()"));
    first.reset();
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()"));
    second.reset();
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "CloseNetServ()"));
}

// Each block destroys its stream at the closing brace. The count therefore falls to zero between
// them, and the second stream has to start the service anew rather than take it for running.
TEST_F(StreamTest, NetworkServiceRestartsAfterTheLastStreamWent) {
    { TilloroNet once; }
    { TilloroNet again; }
    EXPECT_THAT(driverCalls(),
                ElementsAre("InitNetSev()", "CloseNetServ()", "InitNetSev()", "CloseNetServ()"));
}

TEST_F(StreamTest, ClosingANetworkStreamKeepsTheServiceAndDestructionClosesOnce) {
    {
        TilloroNet net;
        // The largest port and a negative timeout reach the driver unaltered.
        net.open("192.168.1.50", 65535, -1);
        net.close();
        // Checked while net is still alive: close() ends the connection, but the service stays up
        // because the object, not its connection, counts as a user.
        EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "ConnectNetPortByIp(\"192.168.1.50\",65535,-1)",
                                               "CloseNetPor(100)"));
    }
    // The destructor adds "CloseNetServ()" and no second "CloseNetPor(100)", the connection having
    // been closed already.
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "ConnectNetPortByIp(\"192.168.1.50\",65535,-1)",
                                           "CloseNetPor(100)", "CloseNetServ()"));
}

TEST_F(StreamTest, DestroyingAnOpenNetworkStreamClosesTheConnectionBeforeTheService) {
    { TilloroNet net; net.open("10.0.0.7", 9100, 5000); }
    // The order matters here: the connection must be closed while the service is still running.
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "ConnectNetPortByIp(\"10.0.0.7\",9100,5000)",
                                           "CloseNetPor(100)", "CloseNetServ()"));
}

// --- USB: paired handles ----------------------------------------------------

TEST_F(StreamTest, UsbOpensTwiceAndDoesAllIoThroughTheSecondHandle) {
    // The log shows ids in decimal, so 0x0519 appears as 1305. The two opens get handles 100 and
    // 101; the first is merely held, and both transfers must carry 101.
    TilloroUsb usb;
    usb.open(0x0519, 0x0001);
    char buffer[2];
    EXPECT_EQ(usb.write("ab", 2), 2);
    EXPECT_EQ(usb.read(buffer, 2), 2);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenUsbByVidPid(1305,1)", "OpenUsbByVidPid(1305,1)",
                                           "WriteUsb(101,\"ab\",2)", "ReadUsb(101,buffer,2)"));
}

// Both opens are attempted even if the first fails, as the second row shows: after -1 the second
// open yields 100, and that lone handle has to be released. With two failures there is nothing to
// close.
TEST_F(StreamTest, UsbHalfOpenIsNeverKept) {
    struct Case { int first, second; Calls closes; };
    const Case cases[] = {
        {100, -1, {"CloseUsb(100)"}},
        {-1, 100, {"CloseUsb(100)"}},
        {-3, -4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.second);
        fakedriver::reset();
        // Results for one entry are used in the order they were scripted, so the first call to
        // "OpenUsb" gets c.first and the next gets c.second.
        fakedriver::script("OpenUsb", c.first);
        fakedriver::script("OpenUsb", c.second);
        TilloroUsb usb;
        usb.open();
        EXPECT_FALSE(usb.isOpen());
        EXPECT_EQ(closesIn(driverCalls()), c.closes);
        EXPECT_EQ(usb.write("x", 1), 0);
    }
}

TEST_F(StreamTest, UsbRefusesBadTransfersWithoutADriverCall) {
    TilloroUsb usb;
    char buffer[4];
    EXPECT_EQ(usb.write("abc", 3), 0);  // not open
    EXPECT_EQ(usb.read(buffer, 4), 0);
    usb.open();
    // Drops the two opens from the log, so that the check at the end sees the bad transfers alone.
    // The stream keeps its handles, so these refusals come from the arguments and not from being
    // closed.
    fakedriver::reset();
    EXPECT_EQ(usb.write("abc", 0), 0);
    EXPECT_EQ(usb.write(nullptr, 5), 0);
    EXPECT_EQ(usb.write("abc", -1), 0);
    EXPECT_EQ(usb.read(buffer, 0), 0);
    EXPECT_EQ(usb.read(nullptr, 4), 0);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

TEST_F(StreamTest, UsbOpenOnAnOpenStreamMakesNoDriverCall) {
    TilloroUsb usb;
    usb.open();
    // The stream stays open across this reset. Opening again, with ids or without, is ignored
    // rather than replacing the pair of handles.
    fakedriver::reset();
    usb.open(1, 2);
    usb.open();
    EXPECT_THAT(driverCalls(), IsEmpty());
    EXPECT_TRUE(usb.isOpen());
}

// --- Serial and parallel names -----------------------------------------------

TEST_F(StreamTest, WideSerialOpenPassesTheConvertedNameAndTheBaudRateUnchanged) {
    TilloroCom com;
    // The data bits, parity, stop bits and flow control go no further: "OpenComA" takes just a
    // port and a baud rate. The rate of -300 passes unchecked, so the wide and the narrow open log
    // the same call.
    com.open(L"COM7", -300, 8, 'N', 1, 0xFF);
    com.close();
    com.open("COM7", -300);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenComA(\"COM7\",-300)", "CloseCom(100)",
                                           "OpenComA(\"COM7\",-300)"));
}

TEST_F(StreamTest, WideSerialNamesOutsideAsciiUseThePlatformConversion) {
#ifdef _WIN32
    // Whatever the ANSI code page makes of it: the letter, a best fit or a replacement.
    char converted[16] = {};
    // The length of -1 makes the conversion include the terminator. Converting with the same code
    // page as the machine running the test avoids fixing the bytes, which vary with its settings.
    WideCharToMultiByte(CP_ACP, 0, L"/dev/tty\u00e9", -1, converted, sizeof converted, nullptr, nullptr);
#else
    const char converted[] = "/dev/tty\xC3\xA9";  // UTF-8
#endif
    TilloroCom com;
    com.open(L"/dev/tty\u00e9", 9600);
    com.close();
    // The cast picks the wide overload, as a bare nullptr would fit the narrow one equally well. A
    // null name reaches the driver as an empty string, not as null.
    com.open(static_cast<const wchar_t*>(nullptr), 9600);
    // The expected text goes through the fake's own quoting because the log escapes bytes outside
    // printable ASCII: the UTF-8 form of the last letter appears as \xC3\xA9.
    EXPECT_THAT(driverCalls(), ElementsAre("OpenComA(" + fakedriver::quote(converted) + ",9600)",
                                           "CloseCom(100)", "OpenComA(\"\",9600)"));
}

#ifndef _WIN32
TEST_F(StreamTest, WideSerialNameThatIsNotUnicodeReachesTheDriverEmpty) {
    // 0xD800 is half of a surrogate pair and no character by itself. The conversion fails as a
    // whole, so the driver gets "" and not the readable start "COM".
    const wchar_t invalid[] = {L'C', L'O', L'M', static_cast<wchar_t>(0xD800), 0};
    TilloroCom com;
    com.open(invalid, 9600);
    EXPECT_THAT(driverCalls(), ElementsAre("OpenComA(\"\",9600)"));
}
#endif

TEST_F(StreamTest, ParallelOpensMapStraightOntoTheDriversTwoOpens) {
    TilloroLpt lpt;
    lpt.open("LPT1");
    lpt.close();
    lpt.open(L"LPT\u00e91");
    // The L prefix shows that the wide name went to the driver's wide open without conversion,
    // unlike serial names. The escape takes exactly four digits, so the final "1" is a character
    // of its own.
    EXPECT_THAT(driverCalls(), ElementsAre("OpenLptA(\"LPT1\")", "CloseLpt(100)", "OpenLptW(L\"LPT\\u00E91\")"));
}

}  // namespace
