// The serial back end on pseudo-terminals: the driver opens the terminal
// side as a printer's serial port; the test plays the printer on the
// controlling side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver_entries.h"
#include "test_support.h"

namespace {

// Checks the serial back end's line settings, refusals, timeouts, byte transfer and exclusive
// opening against a fresh pseudo-terminal pair for each test. The driver opens the terminal by
// path_, while terminal_ is a second descriptor on that same terminal, so tcgetattr there shows
// what the driver set through its own. Bytes written by the driver come out of printer_, where
// printerReceives collects them. Tests with large jobs run that reader on a second thread, since
// the terminal buffers far less than a whole job.
class Serial : public BoundToDriver {
protected:
    void SetUp() override {
        BoundToDriver::SetUp();
        char name[256] = {};
        // openpty fills name with the terminal's path. If it fails, the test body is skipped but
        // TearDown still runs, which is why both descriptors start at -1.
        ASSERT_EQ(openpty(&printer_, &terminal_, name, nullptr, nullptr), 0);
        path_ = name;
        // The test keeps its own terminal descriptor open, to look at the
        // line settings and so that the printer side never sees a hang-up.
    }
    void TearDown() override {
        // A test that hangs up the line closes printer_ itself and sets it to -1, so the
        // descriptor is not closed twice.
        if (printer_ >= 0) close(printer_);
        if (terminal_ >= 0) close(terminal_);
    }

    // Everything the driver sent, until count bytes or 5 s of silence.
    std::string printerReceives(size_t count) {
        std::string got;
        char buffer[65536];
        while (got.size() < count) {
            pollfd p{printer_, POLLIN, 0};
            // The 5 s start afresh with each poll, so a slow but steady job is read to its end. On
            // silence or an error the bytes so far are returned, and the caller's comparison fails
            // instead of hanging.
            if (poll(&p, 1, 5000) <= 0) break;
            // A read takes whatever is there, not just the bytes still due, so the result can be
            // longer than count and surplus bytes show up in the comparison.
            ssize_t n = read(printer_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    int printer_ = -1;
    int terminal_ = -1;
    std::string path_;
};

struct RateCase {
    int baud;
    speed_t speed;
};

class SerialRate : public Serial, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SerialRate, OpensTheLineRaw8N1AtTheRate) {
    StreamHandle stream = TlOpenCom2(path_.c_str(), GetParam().baud);
    ASSERT_NE(stream, nullptr);
    termios tio{};
    ASSERT_EQ(tcgetattr(terminal_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&tio), GetParam().speed);
    // CSIZE is a field of several bits, so the masked value is compared with CS8 as a whole;
    // testing for single bits could mistake one size for another.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Any of these would change or swallow data: ICRNL and INLCR swap CR and LF, ISTRIP clears the
    // eighth bit, and IXON takes the XON and XOFF bytes out of the input.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    TlClose(stream);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialRate,
                         ::testing::Values(RateCase{9600, B9600}, RateCase{19200, B19200},
                                           RateCase{38400, B38400}, RateCase{115200, B115200}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

// Line settings through the printer address, as the terminal shows them.
struct LineCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* options;  // after "?baud=9600"
    tcflag_t control;     // CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
    tcflag_t input;       // IXON | IXOFF
};

class SerialLine : public Serial, public ::testing::WithParamInterface<LineCase> {
protected:
    // Whether the terminal keeps control flags when they are set on it
    // directly. (Recent Linux kernels hold every pseudo-terminal at 8 data
    // bits without parity, whatever is asked.)
    bool terminalKeeps(tcflag_t control) {
        termios tio{};
        if (tcgetattr(terminal_, &tio) != 0) return false;
        const termios before = tio;
        // The old flags are cleared before the new ones go in, because ORing CS7 into a size field
        // that holds CS8 would leave CS8.
        tio.c_cflag = (tio.c_cflag & ~kLineFlags) | control;
        // tcsetattr reports success if it could make even one of the changes, so only reading the
        // flags back tells whether all were kept.
        tcsetattr(terminal_, TCSANOW, &tio);
        termios after{};
        const bool kept = tcgetattr(terminal_, &after) == 0 && (after.c_cflag & kLineFlags) == control;
        // The probe runs after the driver's open, and the test then reads the driver's settings
        // from this same terminal, so they must be put back.
        tcsetattr(terminal_, TCSANOW, &before);
        return kept;
    }
    static constexpr tcflag_t kLineFlags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
};

TEST_P(SerialLine, TheTerminalHasTheSettingsAskedForOrTheOpenSaysWhichItRefused) {
    const std::string uri = "serial:" + path_ + "?baud=9600" + GetParam().options;
    StreamHandle stream = TlOpenUriA(uri.c_str());
    // The terminal itself decides which outcome is right. Where it is held at 8 bits without
    // parity, SevenEvenTwoRtsCts and EightOddOne must be refused, while EightNoneTwo can still
    // open.
    if (!terminalKeeps(GetParam().control)) {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
        EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("serial port " + path_ + " does not take"));
        if (stream) TlClose(stream);
        return;
    }
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    termios tio{};
    ASSERT_EQ(tcgetattr(terminal_, &tio), 0);
    // Comparing under the whole mask also catches a flag that was set without being asked for.
    EXPECT_EQ(tio.c_cflag & kLineFlags, GetParam().control);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), GetParam().input);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);  // still raw
    TlClose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialLine,
    ::testing::Values(
        LineCase{"Defaults", "", CS8, 0},
        LineCase{"SevenEvenTwoRtsCts", "&data=7&parity=even&stop=2&flow=rtscts&timeout=700",
                 CS7 | PARENB | CSTOPB | CRTSCTS, 0},
        LineCase{"EightOddOne", "&data=8&parity=odd&stop=1", CS8 | PARENB | PARODD, 0},
        LineCase{"EightNoneTwo", "&data=8&parity=none&stop=2", CS8 | CSTOPB, 0},
        LineCase{"FlowNone", "&flow=none", CS8, 0},
        LineCase{"FlowRtsCts", "&flow=rtscts", CS8 | CRTSCTS, 0},
        LineCase{"FlowXonXoff", "&flow=xonxoff", CS8, IXON | IXOFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Serial, DtrDsrFlowControlIsRefusedWithAReason) {
    const std::string uri = "serial:" + path_ + "?baud=9600&flow=dtrdsr";
    EXPECT_EQ(TlOpenUriA(uri.c_str()), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(TlLastErrorMessage(),
                ::testing::AllOf(::testing::HasSubstr("serial port " + path_),
                                 ::testing::HasSubstr("DTR/DSR flow control is not available"),
                                 ::testing::HasSubstr("flow=rtscts")));
}

// A close must neither drop DTR (printers set to reset on DSR do) nor
// leave flow control on, under which the kernel's closing wait could hold
// the program while the printer holds the line back.
TEST_F(Serial, TheCloseLeavesDtrUpAndFlowControlOffUnlessAHangUpIsAsked) {
    const struct {
        const char* options;
        tcflag_t hangUp;
    } cases[] = {{"", 0}, {"&hupcl=off", 0}, {"&hupcl=on", HUPCL}};
    // All cases share one terminal, so HUPCL is set again before each open; a cleared flag
    // afterwards is then the driver's doing and not left from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        termios before{};
        ASSERT_EQ(tcgetattr(terminal_, &before), 0);
        before.c_cflag |= HUPCL;  // as a fresh port has it
        ASSERT_EQ(tcsetattr(terminal_, TCSANOW, &before), 0);
        const std::string uri = "serial:" + path_ + "?baud=9600&flow=rtscts" + c.options;
        StreamHandle stream = TlOpenUriA(uri.c_str());
        ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
        termios open{};
        ASSERT_EQ(tcgetattr(terminal_, &open), 0);
        // With hupcl=on both flags are expected here and only HUPCL after the close; in the other
        // two cases CRTSCTS alone is expected here and neither flag afterwards.
        EXPECT_EQ(open.c_cflag & (HUPCL | CRTSCTS), c.hangUp | CRTSCTS);
        ASSERT_EQ(TlWrite(stream, "x", 1), 1);
        // Taking the byte out first leaves no output pending when the stream is closed.
        ASSERT_EQ(printerReceives(1), "x");
        TlClose(stream);
        EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
        termios closed{};
        ASSERT_EQ(tcgetattr(terminal_, &closed), 0);
        EXPECT_EQ(closed.c_cflag & (HUPCL | CRTSCTS), c.hangUp);
    }
}

// The terminal of an adapter that was unplugged (here: whose other side
// closed) fails writes with EIO; a program that reconnects on a
// disconnection must see one, naming the port.
TEST_F(Serial, AWriteToAHungUpLineIsADisconnection) {
    StreamHandle stream = TlOpenCom2(path_.c_str(), 9600);
    ASSERT_NE(stream, nullptr);
    close(printer_);
    printer_ = -1;
    EXPECT_EQ(TlWrite(stream, "lost", 4), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("serial port " + path_));
    TlClose(stream);
}

TEST_F(Serial, SettingsOutOfRangeAreRefusedAsBadArguments) {
    // Each case has one bad value and zeros elsewhere. Zeros are accepted, as the 400 ms open in
    // the timeout test shows, so the refusal comes from the bad value alone. The trace prints 'M'
    // as its number: 0/77/0/0.
    const struct {
        int dataBits, parity, stopBits, flow;
    } cases[] = {{5, 0, 0, 0}, {9, 0, 0, 0}, {0, 'M', 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 'Q'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBits) + "/" + std::to_string(c.parity) + "/" +
                     std::to_string(c.stopBits) + "/" + std::to_string(c.flow));
        EXPECT_EQ(OpenComEx(path_.c_str(), 9600, c.dataBits, c.parity, c.stopBits, c.flow, 0), -1);
    }
}

// The I/O timeout of the open bounds a read; a status query waits for its
// own time, not that one.
TEST_F(Serial, TheOpensTimeoutBoundsReadsAndAStatusQueryWaitsOnlyItsOwn) {
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    int handle = OpenComEx(path_.c_str(), 9600, 0, 0, 0, 0, 400);
    ASSERT_GE(handle, 0);
    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(ReadCom(handle, buffer, sizeof buffer), 0);
    // The bounds are loose around the 400 ms asked for: 50 ms less for timer rounding, and far
    // more above for a busy machine.
    EXPECT_GE(msSince(start), 350);
    EXPECT_LT(msSince(start), 3000);
    // The port must be free before the next open, since a port already open is refused.
    CloseCom(handle);

    StreamHandle stream = TlOpenUriA(("serial:" + path_ + "?baud=9600&timeout=5000").c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status{};
    start = Clock::now();
    EXPECT_EQ(TlQueryStatus(stream, 300, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_LT(msSince(start), 3000) << "the query waited for the stream's 5000 ms";
    TlClose(stream);
}

class SerialBadRate : public Serial, public ::testing::WithParamInterface<int> {};

TEST_P(SerialBadRate, OpenFails) { EXPECT_EQ(TlOpenCom2(path_.c_str(), GetParam()), nullptr); }

// 9601 lies right beside a valid rate, so rounding to the nearest one would show; 0 is the rate
// termios uses for a hang-up.
INSTANTIATE_TEST_SUITE_P(Rates, SerialBadRate, ::testing::Values(0, -9600, 7, 12345, 9601));

TEST_F(Serial, EveryByteValueArrivesUnchangedBothWays) {
    StreamHandle stream = TlOpenCom2(path_.c_str(), 115200);
    ASSERT_NE(stream, nullptr);

    const std::string job = jobData(1 << 20, 3);
    std::string atPrinter;
    // The reader must run during the write: 1 << 20 is 1048576 bytes, and the write would stall
    // once the terminal's buffer was full.
    std::thread printerSide([&] { atPrinter = printerReceives(job.size()); });
    // This must not be an ASSERT: returning before the join would destroy a running thread and end
    // the whole test program.
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    printerSide.join();
    EXPECT_SAME_BYTES(job, atPrinter);

    // Back from the printer: all 256 values, CR, LF, XON/XOFF included.
    std::string reply;
    for (int i = 0; i < 256; ++i) reply += static_cast<char>(i);
    ASSERT_EQ(write(printer_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    std::string got;
    char buffer[300];
    // The reply may come in pieces, so reads are added up until 256 bytes are in; a read that
    // times out or fails ends the test at once.
    for (int i = 0; i < 50 && got.size() < reply.size(); ++i) {
        int n = TlRead(stream, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_SAME_BYTES(reply, got);
    TlClose(stream);
}

TEST_F(Serial, ReadWithNothingSentReturnsZero) {
    int handle = OpenComA(path_.c_str(), 9600);
    ASSERT_GE(handle, 0);
    char buffer[8];
    EXPECT_EQ(ReadCom(handle, buffer, sizeof buffer), 0);  // after the default timeout
    CloseCom(handle);
}

TEST_F(Serial, CloseAfterWriteLosesNothing) {
    const std::string job = jobData(64 << 10, 5);
    std::string atPrinter;
    StreamHandle stream = TlOpenCom2(path_.c_str(), 9600);
    ASSERT_NE(stream, nullptr);
    std::thread printerSide([&] { atPrinter = printerReceives(job.size()); });
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    // The reader may still be draining the 65536 bytes at this point, so the close must not
    // discard what the terminal has yet to pass on.
    TlClose(stream);
    printerSide.join();
    EXPECT_SAME_BYTES(job, atPrinter);
}

TEST_F(Serial, PortOpenAlreadyFailsToOpenAgainHereAndInAnotherProcess) {
    StreamHandle first = TlOpenCom2(path_.c_str(), 9600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TlOpenCom2(path_.c_str(), 9600), nullptr);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the parent's exit handlers or flushing its copied output
    // buffers; status 0 means the open was refused.
    if (child == 0) _exit(OpenComA(path_.c_str(), 9600) < 0 ? 0 : 1);
    int status = 0;
    // The child must have finished before first is closed, or it could find the port free.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the port";

    TlClose(first);
    StreamHandle again = TlOpenCom2(path_.c_str(), 9600);  // free once closed
    EXPECT_NE(again, nullptr);
    TlClose(again);
}

TEST_F(Serial, PathsThatAreNoTerminalFail) {
    EXPECT_EQ(TlOpenCom2("/nonexistent/ttyS0", 9600), nullptr);
    EXPECT_EQ(TlOpenCom2("/dev/null", 9600), nullptr);
    EXPECT_EQ(TlOpenCom2("/tmp", 9600), nullptr);
    EXPECT_EQ(TlOpenCom2("", 9600), nullptr);
}

TEST_F(Serial, WideNameIsConvertedAndOpens) {
    // Widening char by char is right only for ASCII, which a pseudo-terminal's path is.
    std::wstring wide(path_.begin(), path_.end());
    StreamHandle stream = TlOpenCom(wide.c_str(), 19200);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, "ok", 2), 2);
    EXPECT_EQ(printerReceives(2), "ok");
    TlClose(stream);
}

}  // namespace
