// The calling thread's last error beside the flat functions: what each kind
// of failure records, that a success clears it, that it is per thread, and
// the debug log. Against the recording fake, which can also give reasons
// through the optional "GetLastErrorInfo" entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "TilloroApi.h"
#include "test_support.h"

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Makes chosen entries of the fake driver fail or return short counts, then reads the code and
// message that the flat functions leave for the calling thread. The fixture tests work on a
// library that is already bound. The two debug-log tests bind it themselves, since the bind line
// is part of what one of them looks for. A check reads the error before the next call on that
// thread, because a later success clears it.
class ErrorReasonTest : public BoundDriverTest {};

TEST_F(ErrorReasonTest, FailedOpensSayWhichPrinterAndWhy) {
    struct Case {
        const char* name;
        const char* entry;      // scripted to fail
        std::function<StreamHandle()> open;
        const char* object;     // as the message names it
    };
    // The object text is built from the arguments. An open without a port shows 9100, an IPv6 host
    // gets brackets so that its colons stay apart from the port's, and USB ids appear as four hex
    // digits.
    const Case cases[] = {
        {"serial", "OpenComA", [] { return TlOpenCom2("/dev/ttyUSB7", 9600); }, "serial port /dev/ttyUSB7"},
        {"wide serial", "OpenComA", [] { return TlOpenCom(L"COM3", 9600); }, "serial port COM3"},
        {"parallel", "OpenLptA", [] { return TlOpenLpt2("LPT2"); }, "parallel port LPT2"},
        {"network", "ConnectNetPortByIp", [] { return TlOpenNet2("10.0.0.99", 9101); },
         "network printer 10.0.0.99:9101"},
        {"IPv6", "ConnectNetPortByIp", [] { return TlOpenNet("fe80::1"); }, "network printer [fe80::1]:9100"},
        {"USB by id", "OpenUsbByVidPid", [] { return TlOpenUsbById(0x04b8, 0x0e15); }, "USB printer 04b8:0e15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakedriver::reset();
        fakedriver::script(c.entry, -1);
        // A scripted result is used up by one call. The second -1 makes an open that asks its
        // entry again fail as well.
        fakedriver::script(c.entry, -1);
        EXPECT_EQ(c.open(), nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_DRIVER_FAILED);
        EXPECT_THAT(TlLastErrorMessage(), AllOf(HasSubstr(c.object), HasSubstr("no reason")));
    }
}

TEST_F(ErrorReasonTest, TheDriversOwnReasonIsPassedOn) {
    fakedriver::script("OpenLptA", -1);
    fakedriver::setReason(TL_ERROR_PERMISSION_DENIED,
                          "permission denied opening /dev/usb/lp0: the user needs to be in group lp");
    EXPECT_EQ(TlOpenLpt2("/dev/usb/lp0"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_PERMISSION_DENIED);
    // An exact match: the driver's text arrives without the object prefix or any other addition.
    EXPECT_STREQ(TlLastErrorMessage(),
                 "permission denied opening /dev/usb/lp0: the user needs to be in group lp");
}

TEST_F(ErrorReasonTest, ASuccessClearsTheError) {
    fakedriver::script("OpenComA", -1);
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    ASSERT_NE(TlLastError(), TL_ERROR_NONE);
    // The single scripted -1 went to the first open, so this same call now succeeds and must wipe
    // both code and message.
    StreamHandle com = TlOpenCom2("COM1", 9600);
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    EXPECT_STREQ(TlLastErrorMessage(), "");

    // A null stream gives 0, the same count as a read that timed out. Just the code tells the two
    // apart.
    EXPECT_EQ(TlRead(nullptr, nullptr, 4), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlWrite(com, "abc", 3), 3);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    TlClose(com);
}

TEST_F(ErrorReasonTest, ShortTransfersSayWhatHappened) {
    StreamHandle net = TlOpenNet("10.0.0.1");
    ASSERT_NE(net, nullptr);
    char buffer[8];
    struct Case {
        const char* name;
        const char* entry;
        // Used twice: as the result scripted for the entry and as the count the caller must get
        // back.
        int result;
        std::function<int()> call;
        int code;
        const char* says;
    };
    // A count alone does not fix the code. Reading 0 bytes and writing 2 of 6 are both timeouts,
    // while -1 is a driver failure. The null buffer row also returns -1, yet it must be reported
    // as a bad argument.
    const Case cases[] = {
        {"read timeout", "ReadFromNetPort", 0, [&] { return TlRead(net, buffer, 8); },
         TL_ERROR_TIMED_OUT, "nothing arrived from network printer 10.0.0.1:9100"},
        {"read failure", "ReadFromNetPort", -1, [&] { return TlRead(net, buffer, 8); },
         TL_ERROR_DRIVER_FAILED, "reading from network printer 10.0.0.1:9100"},
        {"short write", "WriteToNetPort", 2, [&] { return TlWrite(net, "abcdef", 6); },
         TL_ERROR_TIMED_OUT, "the driver handed over 2 of 6 bytes"},
        {"write failure", "WriteToNetPort", -1, [&] { return TlWrite(net, "abcdef", 6); },
         TL_ERROR_DRIVER_FAILED, "writing to network printer 10.0.0.1:9100"},
        {"null buffer", "ReadFromNetPort", -1, [&] { return TlRead(net, nullptr, 8); },
         TL_ERROR_BAD_ARGUMENT, "the buffer is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakedriver::script(c.entry, c.result);
        EXPECT_EQ(c.call(), c.result);  // the count itself is the driver's
        EXPECT_EQ(TlLastError(), c.code);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr(c.says));
    }
    TlClose(net);
}

TEST_F(ErrorReasonTest, EachThreadHasItsOwnError) {
    fakedriver::script("OpenComA", -1);
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    int other = -1;
    // The join ends the thread before its result is read, so the plain int needs no lock.
    std::thread([&] { other = TlLastError(); }).join();
    EXPECT_EQ(other, TL_ERROR_NONE);
    EXPECT_EQ(TlLastError(), TL_ERROR_DRIVER_FAILED);
}

TEST_F(ErrorReasonTest, InitAfterBindingSaysTheNamedFileWasNotLoaded) {
    EXPECT_EQ(TlApiInitA("another-driver"), 1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    // The call succeeds with no error code, and the message still carries a note: the library
    // stays with the driver bound first. Naming that bound file, as below, leaves no note.
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("another-driver was not loaded"));
    EXPECT_EQ(TlApiInitA(fakeDriverPath()), 1);
    EXPECT_STREQ(TlLastErrorMessage(), "");
}

TEST(DebugLog, OnlyWhenAskedForEachBindOpenFailureAndClose) {
#if defined(_WIN32)
    _putenv_s("TILLORO_DEBUG", "1");
#else
    setenv("TILLORO_DEBUG", "1", 1);
#endif
    ::testing::internal::CaptureStderr();
    // The bind has to follow both the setting of the variable and the start of the capture,
    // because its own line is expected in the log.
    ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
    fakedriver::reset();
    fakedriver::script("OpenComA", -1);
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    TlClose(TlOpenLpt2("LPT1"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("tilloro: bound printer driver "));
    EXPECT_THAT(log, HasSubstr("tilloro: open serial port COM1 failed: the printer driver could not open"));
    // Matched up to the opening parenthesis, which leaves the details after it free to differ
    // between runs.
    EXPECT_THAT(log, HasSubstr("tilloro: opened parallel port LPT1 ("));
    EXPECT_THAT(log, HasSubstr("tilloro: closed parallel port LPT1 ("));
}

TEST(DebugLog, SilentByDefault) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
    // The same failure that is logged in the test above, so the empty output is not due to a lack
    // of anything to report.
    fakedriver::script("OpenComA", -1);
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

}  // namespace
