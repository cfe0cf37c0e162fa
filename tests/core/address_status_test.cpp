// TlOpenUriA/W, TlQueryStatus and TlPortStatus through the flat interface
// against the recording fake, which has the twenty entries and of the
// optional ones the reason, the port status, the queue entries and the
// close result, but neither the extended opens ("OpenComEx" and the
// others) nor the address entries: addresses that need an extended open
// fail with a reason, the others reach the same entries as the fourteen
// functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "TilloroApi.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class AddressTest : public BoundDriverTest {};

// Compares the whole call list, so an extra, missing or reordered driver call fails the case. The
// fake's handles start at 100 after each reset, which is why every case expects the same numbers.
TEST_F(AddressTest, PlainAddressesOpenThroughTheTwentyEntries) {
    struct Case {
        const char* address;
        Calls calls;
    };
    // The first case shows what an address without port or timeout gets: port 9100 and 5000 ms.
    // The USB ids are hexadecimal in the address and decimal in the log: 04b8 is 1208 and 0e15 is
    // 3605. USB logs each open twice and closes both handles, 100 and 101, since its stream holds
    // two.
    const Case cases[] = {
        {"tcp://10.0.0.5", {"InitNetSev()", "ConnectNetPortByIp(\"10.0.0.5\",9100,5000)",
                            "CloseNetPor(100)", "CloseNetServ()"}},
        {"tcp://[::1]:9101?timeout=700",
         {"InitNetSev()", "ConnectNetPortByIp(\"::1\",9101,700)", "CloseNetPor(100)", "CloseNetServ()"}},
        {"serial:/dev/ttyUSB0?baud=19200", {"OpenComA(\"/dev/ttyUSB0\",19200)", "CloseCom(100)"}},
        {"lpt:LPT1", {"OpenLptA(\"LPT1\")", "CloseLpt(100)"}},
        {"usb:", {"OpenUsb()", "OpenUsb()", "CloseUsb(100)", "CloseUsb(101)"}},
        {"usb://04b8:0e15", {"OpenUsbByVidPid(1208,3605)", "OpenUsbByVidPid(1208,3605)",
                             "CloseUsb(100)", "CloseUsb(101)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fakedriver::reset();
        StreamHandle stream = TlOpenUriA(c.address);
        ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
        TlClose(stream);
        EXPECT_EQ(driverCalls(), c.calls);
    }
}

TEST_F(AddressTest, AHostNameIsResolvedBeforeTheDriverSeesIt) {
    StreamHandle stream = TlOpenUriW(L"tcp://localhost:9109?timeout=3000");
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    TlClose(stream);
    const Calls calls = driverCalls();
    ASSERT_GE(calls.size(), 2u);
    // The first call is InitNetSev, so the connect is the second. localhost may resolve to either
    // loopback address depending on the machine, so both pass. The match ends after the port and
    // leaves the timeout open.
    EXPECT_THAT(calls[1], ::testing::AnyOf(HasSubstr("(\"127.0.0.1\",9109,"), HasSubstr("(\"::1\",9109,")));
}

// A setting that the plain entries cannot carry must fail the open rather than be dropped:
// "serial:COM1?baud=9600" alone could go to OpenComA, but with flow control added it may not open
// without it.
TEST_F(AddressTest, SettingsTheDriverCannotTakeFailWithTheEntryNamed) {
    struct Case {
        const char* address;
        const char* entry;
    };
    const Case cases[] = {
        {"serial:COM1?baud=9600&flow=rtscts", "OpenComEx"},
        {"serial:COM1?baud=9600&timeout=100", "OpenComEx"},
        {"lpt:LPT1?timeout=100", "OpenLptEx"},
        {"usb://04b8:0e15?serial=X1", "OpenUsbEx"},
        // A kind of address newer than the twenty entries: the address
        // entries only.
        {"unix:/run/printer.sock", "OpenAddress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fakedriver::reset();
        EXPECT_EQ(TlOpenUriA(c.address), nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_MISSING_ENTRY);
        // The quotes are part of the match, so the message must give the entry's exact name.
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr(std::string("\"") + c.entry + "\""));
        // The refusal comes before any driver call, so there is no half-made connection to undo.
        EXPECT_TRUE(driverCalls().empty());
    }
}

// The message must quote the value that was not understood, here the parity. A null address is
// reported with the same code, and neither reaches the driver.
TEST_F(AddressTest, AMalformedAddressIsABadArgument) {
    EXPECT_EQ(TlOpenUriA("serial:/dev/ttyS0?baud=9600&parity=mark"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("\"mark\""));
    EXPECT_EQ(TlOpenUriA(nullptr), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_TRUE(driverCalls().empty());
}

TEST(StatusDecoding, EachReplyReportsItsOwnFlags) {
    struct Case {
        int request;
        unsigned char reply;
        // A pointer to member lets each row pick the field it checks, read below as
        // status.*c.flag.
        int TlPrinterStatus::*flag;
        int expected;
    };
    // Every reply here is 0x12, the value with no condition raised, plus the bits under test: 0x1A
    // adds 0x08, 0x16 adds 0x04, 0x32 adds 0x20, 0x52 adds 0x40. The same bit means different
    // things by request: 0x32 is paperOut for request 2 but unrecoverableError for request 3,
    // where it also raises the general error flag.
    const Case cases[] = {
        {1, 0x12, &TlPrinterStatus::online, 1},        {1, 0x1A, &TlPrinterStatus::online, 0},
        {1, 0x16, &TlPrinterStatus::drawer, 1},        {1, 0x52, &TlPrinterStatus::feedButton, 1},
        {2, 0x16, &TlPrinterStatus::coverOpen, 1},     {2, 0x32, &TlPrinterStatus::paperOut, 1},
        {2, 0x52, &TlPrinterStatus::error, 1},         {2, 0x12, &TlPrinterStatus::error, 0},
        {3, 0x1A, &TlPrinterStatus::autocutterError, 1},
        {3, 0x32, &TlPrinterStatus::unrecoverableError, 1},
        {3, 0x52, &TlPrinterStatus::recoverableError, 1},
        {3, 0x16, &TlPrinterStatus::mechanicalError, 1},
        {3, 0x32, &TlPrinterStatus::error, 1},
        {4, 0x1E, &TlPrinterStatus::paperNearEnd, 1},  {4, 0x72, &TlPrinterStatus::paperOut, 1},
        {4, 0x12, &TlPrinterStatus::paperOut, 0},      {4, 0x12, &TlPrinterStatus::paperNearEnd, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "DLE EOT " << c.request << " -> 0x" << std::hex
                                          << int(c.reply));
        TlPrinterStatus status;
        // Cleared for each row, so the answered mask below can hold only this row's request.
        TlClearStatus(&status);
        ASSERT_EQ(TlDecodeStatus(c.request, c.reply, &status), 1);
        EXPECT_EQ(status.*c.flag, c.expected);
        // Requests count from 1, bits and raw from 0: request 3 sets answered to 1 << 2, which is
        // 4, and stores its byte in raw[2].
        EXPECT_EQ(status.answered, 1 << (c.request - 1));
        EXPECT_EQ(status.raw[c.request - 1], c.reply);
    }
}

TEST(StatusDecoding, WhatIsNotAReplyIsNotGuessedFrom) {
    TlPrinterStatus status;
    TlClearStatus(&status);
    // Each of these differs from 0x12 in at least one of bits 0, 1, 4 and 7, which are the same in
    // all the replies accepted above: 0x13 has bit 0 set, 0x92 has bit 7 set, 0x02 lacks bit 4 and
    // 0x10 lacks bit 1.
    for (unsigned char notReply : {0x00, 0xFF, 0x13, 0x92, 0x02, 0x10})
        EXPECT_EQ(TlDecodeStatus(1, notReply, &status), 0);
    // The byte is a good reply this time; the request number is what lies outside 1 to 4.
    EXPECT_EQ(TlDecodeStatus(5, 0x12, &status), 0);
    EXPECT_EQ(TlDecodeStatus(0, 0x12, &status), 0);
    // Rejected input must leave the cleared status as it was: no request answered and each flag at
    // -1, meaning not known rather than off.
    EXPECT_EQ(status.answered, 0);
    EXPECT_EQ(status.online, -1);
    EXPECT_EQ(status.paperOut, -1);
}

class StatusQueryTest : public BoundDriverTest {};

TEST_F(StatusQueryTest, AskingAllFourAndDecodingTheAnswers) {
    StreamHandle net = TlOpenNet("10.0.0.1");
    ASSERT_NE(net, nullptr);
    // The fake gives this byte to every read, so all four requests get a reply with no condition
    // raised.
    fakedriver::setReadData("\x12");
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(net, 1000, &status), 4);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    // One bit for each answered request: 1 + 2 + 4 + 8 is 0xF.
    EXPECT_EQ(status.answered, 0xF);
    EXPECT_EQ(status.online, 1);
    EXPECT_EQ(status.paperOut, 0);
    EXPECT_EQ(status.error, 0);
    TlClose(net);
    const Calls calls = driverCalls();
    // Calls 0 and 1 open the connection, then each request is one write and one read. The writes
    // therefore stand at 2, 4, 6 and 8, and checking the first and last shows that requests 1 to 4
    // went out in order.
    EXPECT_EQ(calls[2], "WriteToNetPort(100,\"\\x10\\x04\\x01\",3)");
    EXPECT_EQ(calls[8], "WriteToNetPort(100,\"\\x10\\x04\\x04\",3)");
}

// Silence on the first request ends the query, so a dead printer costs one wait instead of four.
// The result is 0 with a timeout, while a null stream gives -1 and a bad argument.
TEST_F(StatusQueryTest, APrinterThatDoesNotAnswerIsAskedOnceAndReportedAsSilent) {
    StreamHandle net = TlOpenNet("10.0.0.1");
    ASSERT_NE(net, nullptr);
    fakedriver::script("ReadFromNetPort", 0);
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(net, 1000, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("no answer from network printer 10.0.0.1:9100"));
    EXPECT_EQ(status.online, -1);
    TlClose(net);
    EXPECT_THAT(driverCalls(), ElementsAre("InitNetSev()", "ConnectNetPortByIp(\"10.0.0.1\",9100,5000)",
                                           "WriteToNetPort(100,\"\\x10\\x04\\x01\",3)",
                                           "ReadFromNetPort(100,buffer,1)", "CloseNetPor(100)",
                                           "CloseNetServ()"));
    EXPECT_EQ(TlQueryStatus(nullptr, 100, &status), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
}

// A printer that sends nothing back: the status comes from the port status
// where the stream has one, and says so.
struct FallbackCase {
    const char* name;
    const char* reads;  // what the printer answers ("" : nothing)
    int port;           // what "GetPortStatus" answers (-2: not asked)
    int result;         // TlQueryStatus
    int answered, online, paperOut, error, coverOpen;
    int lastError;
};

TEST_F(StatusQueryTest, APrinterWithoutRepliesIsReportedFromItsPortStatus) {
    // The port byte has 0x10 for selected, 0x08 for no error and 0x20 for paper empty. So 0x18 is
    // a ready printer, 0x38 adds paper out, 0x10 lacks the no-error bit and reports an error, and
    // 0x08 lacks the selected bit and reports offline. The byte says nothing of the cover, hence
    // -1 there. In the last row the port status fails as well, and the error stays the timeout of
    // the unanswered request.
    const FallbackCase cases[] = {
        {"answers", "\x12", -2, 4, 0xF, 1, 0, 0, 0, TL_ERROR_NONE},
        {"selected", "", 0x18, 1, TL_ANSWERED_PORT_STATUS, 1, 0, 0, -1, TL_ERROR_NONE},
        {"paper empty", "", 0x38, 1, TL_ANSWERED_PORT_STATUS, 1, 1, 0, -1, TL_ERROR_NONE},
        {"error", "", 0x10, 1, TL_ANSWERED_PORT_STATUS, 1, 0, 1, -1, TL_ERROR_NONE},
        {"offline", "", 0x08, 1, TL_ANSWERED_PORT_STATUS, 0, 0, 0, -1, TL_ERROR_NONE},
        {"no port status", "", -1, 0, 0, -1, -1, -1, -1, TL_ERROR_TIMED_OUT},
    };
    for (const bool usb : {true, false}) {
        for (const FallbackCase& c : cases) {
            SCOPED_TRACE(std::string(usb ? "USB, " : "parallel, ") + c.name);
            fakedriver::reset();
            StreamHandle stream = usb ? TlOpenUsbById(0x1234, 0x5678) : TlOpenLpt(L"LPT1");
            ASSERT_NE(stream, nullptr);
            const std::string read = usb ? "ReadUsb" : "ReadLpt";
            // An empty string stands for a silent printer, so the read entry is scripted to return
            // 0 instead.
            if (*c.reads) fakedriver::setReadData(c.reads);
            else fakedriver::script(read, 0);
            if (c.port != -2) fakedriver::script("GetPortStatus", c.port);
            TlPrinterStatus status;
            EXPECT_EQ(TlQueryStatus(stream, 500, &status), c.result);
            EXPECT_EQ(TlLastError(), c.lastError) << TlLastErrorMessage();
            EXPECT_EQ(status.answered, c.answered);
            EXPECT_EQ(status.online, c.online);
            EXPECT_EQ(status.paperOut, c.paperOut);
            EXPECT_EQ(status.error, c.error);
            EXPECT_EQ(status.coverOpen, c.coverOpen);
            // Only the rows answered from the port status give 1. What that byte cannot tell stays
            // at -1, and raw stays 0 because no reply arrived to store.
            if (c.result == 1) {
                EXPECT_EQ(status.paperNearEnd, -1);
                EXPECT_EQ(status.drawer, -1);
                EXPECT_EQ(status.raw[0], 0);
            }
            TlClose(stream);
            // Asked on the handle the stream writes with, once, and only
            // when the printer did not answer.
            Calls asked;
            std::string handle;  // of the write that asked DLE EOT 1
            for (const std::string& call : driverCalls()) {
                if (call.rfind("GetPortStatus(", 0) == 0) asked.push_back(call);
                // Takes the three characters after the parenthesis, which fits the fake's handles
                // from 100 up: a write logged with handle 101 gives "101". Only the first match
                // counts.
                if (handle.empty() && call.find(",\"\\x10\\x04\\x01\",3)") != std::string::npos)
                    handle = call.substr(call.find('(') + 1, 3);
            }
            // Without a recorded write there would be no handle to compare with, and the check
            // below would fail with a misleading message.
            ASSERT_FALSE(handle.empty());
            if (c.port == -2) {
                EXPECT_TRUE(asked.empty());
            } else {
                // The first argument is the transport, 2 for USB and 3 for parallel. A USB stream
                // writes on its second handle, so the call expected there is GetPortStatus(2,101),
                // against GetPortStatus(3,100) for parallel. Comparing with a one-element list
                // also proves that it was asked just once.
                EXPECT_EQ(asked, Calls{"GetPortStatus(" + std::string(usb ? "2," : "3,") + handle +
                                       ")"});
            }
        }
    }
}

TEST_F(StatusQueryTest, PortStatusIsAskedOfUsbAndParallelPrintersOnly) {
    StreamHandle usb = TlOpenUsb();
    ASSERT_NE(usb, nullptr);
    fakedriver::script("GetPortStatus", 0x38);
    // The driver's byte comes back undecoded, unlike in TlQueryStatus, which turns it into flags.
    EXPECT_EQ(TlPortStatus(usb), 0x38);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    // The driver's reason when it cannot tell.
    fakedriver::script("GetPortStatus", -1);
    fakedriver::setReason(TL_ERROR_NOT_SUPPORTED, "the USB printer 1234:5678 does not report it");
    EXPECT_EQ(TlPortStatus(usb), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(TlLastErrorMessage(), "the USB printer 1234:5678 does not report it");
    TlClose(usb);

    // Empties the log, so the last loop of this test sees only the calls made for the network and
    // serial streams.
    fakedriver::reset();
    StreamHandle net = TlOpenNet("10.0.0.1");
    StreamHandle com = TlOpenCom(L"COM1", 9600);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(com, nullptr);
    for (StreamHandle stream : {net, com}) {
        EXPECT_EQ(TlPortStatus(stream), -1);
        EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
        // This reason is the library's own: no GetPortStatus call was made for these streams, as
        // the loop at the end checks.
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr("only USB and parallel printers"));
    }
    EXPECT_EQ(TlPortStatus(nullptr), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    TlClose(net);
    TlClose(com);
    for (const std::string& call : driverCalls()) EXPECT_EQ(call.find("GetPortStatus"), std::string::npos);
}

}  // namespace
