// The Windows serial back end under Wine: COM9 is a pseudo-terminal whose
// other end echoes every byte back (com9_echo.py, started by the test
// fixture), so what is written must come back unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver_entries.h"
#include "test_support.h"

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a wait cannot distort the bounds
// checked below.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using Com9 = BoundToDriver;

// Reads until count bytes or the line stays silent for a read timeout.
std::string readBack(StreamHandle stream, size_t count) {
    // Loops because the echo may arrive in pieces. Silence or an error ends it with a short
    // result, which the caller's comparison then reports. Each read may take up to 4096 bytes
    // whatever is still due, so surplus bytes show up as well.
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        int n = TlRead(stream, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(Com9, EveryByteValueComesBackUnchanged) {
    StreamHandle stream = TlOpenCom2("COM9", 115200);
    ASSERT_NE(stream, nullptr) << "COM9 (the fixture's pseudo-terminal) did not open";
    std::string job;
    // Sixteen rounds of 256 values make 4096 bytes. They include zero, hence the explicit lengths,
    // and 0x11 and 0x13, which a line with XON/XOFF active would swallow.
    for (int round = 0; round < 16; ++round)
        for (int i = 0; i < 256; ++i) job += static_cast<char>(i);
    // EXPECT rather than ASSERT from here on: a failed ASSERT would return past TlClose and leave
    // the port open.
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    std::string echoed = readBack(stream, job.size());
    EXPECT_SAME_BYTES(job, echoed);
    TlClose(stream);
}

TEST_F(Com9, WideNameOpensToo) {
    StreamHandle stream = TlOpenCom(L"COM9", 9600);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, "\x10\x04\x01", 3), 3);
    // The comparison measures the literal up to its first zero byte, so it covers all three bytes
    // only because none of them is zero.
    EXPECT_EQ(readBack(stream, 3), "\x10\x04\x01");
    TlClose(stream);
}

TEST_F(Com9, PortOpenAlreadyFailsToOpenAgain) {
    StreamHandle first = TlOpenCom2("COM9", 9600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TlOpenCom2("COM9", 9600), nullptr);
    TlClose(first);
    // Succeeds only if the close released the port and the refused open in between kept no hold on
    // it.
    StreamHandle again = TlOpenCom2("COM9", 9600);
    EXPECT_NE(again, nullptr);
    TlClose(again);
}

TEST_F(Com9, ReadWithNothingSentReturnsZero) {
    int handle = OpenComA("COM9", 9600);
    ASSERT_GE(handle, 0);
    char buffer[8];
    EXPECT_EQ(ReadCom(handle, buffer, sizeof buffer), 0);  // after the default timeout
    CloseCom(handle);
}

TEST_F(Com9, BadRatesAndMissingPortsFail) {
    // COM9 exists, so it is the rate that makes these two fail; the next open has a good rate and
    // a missing port instead.
    EXPECT_EQ(TlOpenCom2("COM9", 0), nullptr);
    EXPECT_EQ(TlOpenCom2("COM9", -9600), nullptr);
    EXPECT_EQ(TlOpenCom2("COM42", 9600), nullptr);
    // Read before the open with an empty name below, which fails too and could replace the error.
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_STREQ(TlLastErrorMessage(),
                 "no such serial port COM42: is the adapter plugged in? (tilloro list shows the ports)");
    EXPECT_EQ(TlOpenCom2("", 9600), nullptr);
}

TEST_F(Com9, ASecondOpenHereIsBusy) {
    StreamHandle first = TlOpenCom2("COM9", 9600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TlOpenCom2("COM9", 9600), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BUSY);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("serial port COM9 is open already"));
    TlClose(first);
}

// Each setting either takes (and the line still echoes) or fails the open
// with a reason naming the port: a pseudo-terminal behind Wine's COM port
// may keep only some of them.
TEST_F(Com9, LineSettingsOpenTheLineOrSayWhyNot) {
    struct Case {
        const char* name;
        int dataBits, parity, stopBits, flow;
    };
    const Case cases[] = {
        {"defaults", 0, 0, 0, 0},          {"8N2", 8, 'N', 2, 'N'},
        {"7E1", 7, 'E', 1, 'N'},           {"8O1", 8, 'O', 1, 'N'},
        {"RTS/CTS", 0, 0, 0, 'R'},         {"XON/XOFF", 0, 0, 0, 'X'},
        {"DTR/DSR", 0, 0, 0, 'D'},
    };
    // Counts the settings that opened, because a refusal with a proper reason passes inside the
    // loop.
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int handle = OpenComEx("COM9", 9600, c.dataBits, c.parity, c.stopBits, c.flow, 2000);
        if (handle < 0) {
            char reason[256] = {};
            EXPECT_NE(GetLastErrorInfo(reason, sizeof reason), TL_ERROR_NONE);
            EXPECT_THAT(reason, HasSubstr("serial port COM9"));
            // A refused open gave no handle, so there is nothing to close.
            continue;
        }
        ++opened;
        EXPECT_EQ(WriteCom(handle, "ok", 2), 2);
        std::string got;
        char buffer[8];
        // The two bytes may come in separate reads: after "o" alone the size is 1 and the loop
        // reads again for "k". Five reads at most keep a faulty line from holding the test up.
        for (int i = 0; i < 5 && got.size() < 2; ++i) {
            const int n = ReadCom(handle, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "ok");
        CloseCom(handle);
    }
    // Without this floor, a driver that refused all seven cases with a well-formed reason would
    // pass.
    EXPECT_GE(opened, 3) << "the plain settings at least must open";
    EXPECT_LT(OpenComEx("COM9", 9600, 5, 0, 0, 0, 0), 0);  // no such setting at all
}

TEST_F(Com9, TheOpensTimeoutAndReadWithinBoundTheWait) {
    const int handle = OpenComEx("COM9", 9600, 0, 0, 0, 0, 400);
    ASSERT_GE(handle, 0);
    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(ReadCom(handle, buffer, sizeof buffer), 0);
    // The wait asked for is 400 ms. The lower bound of 300 leaves room for a timer that fires a
    // little early, yet still catches a read that returns at once; the wide upper bound allows for
    // a slow machine.
    EXPECT_GE(msSince(start), 300);
    EXPECT_LT(msSince(start), 3000);
    CloseCom(handle);

    // COM9 must be closed before this, since a second open of it in the same process is refused as
    // busy.
    const int slow = OpenComEx("COM9", 9600, 0, 0, 0, 0, 5000);
    ASSERT_GE(slow, 0);
    // Restarted here so that the close and the open above do not count towards the read.
    start = Clock::now();
    EXPECT_EQ(ReadWithin(4, slow, buffer, sizeof buffer, 200), 0);
    // The bound lies between the two waits: a read that keeps to its 200 ms ends well below 3000,
    // one that falls back on the port's 5000 ms exceeds it.
    EXPECT_LT(msSince(start), 3000) << "the read waited for the port's 5000 ms";
    EXPECT_EQ(ReadWithin(4, slow, buffer, sizeof buffer, 0), 0);  // no wait at all
    CloseCom(slow);
}

// A virtual port (a com0com pair's "CNCA0") is listed by its own name,
// which is no DOS device name: it opens only as \\.\CNCA0. The fixture
// links it to the same line as COM9.
TEST_F(Com9, APortNamedOtherThanComOpensToo) {
    StreamHandle stream = TlOpenCom2("CNCA0", 9600);
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(TlWrite(stream, "virtual", 7), 7);
    EXPECT_EQ(readBack(stream, 7), "virtual");
    TlClose(stream);
}

// A read waiting for its timeout in one thread does not hold up a write in
// another: the reader gets the echo of what was written while it waited.
// (Windows serialises the transfers of a handle that is not overlapped;
// Wine does not, so only Windows can fail this.)
TEST_F(Com9, AWriteGoesWhileAReadWaitsInAnotherThread) {
    const int handle = OpenComEx("COM9", 9600, 0, 0, 0, 0, 3000);
    ASSERT_GE(handle, 0);
    std::string got;
    std::thread reader([&] {
        char buffer[16];
        const int n = ReadCom(handle, buffer, sizeof buffer);
        if (n > 0) got.assign(buffer, static_cast<size_t>(n));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the read waits by now
    EXPECT_EQ(WriteCom(handle, "w", 1), 1);
    reader.join();
    EXPECT_EQ(got, "w");
    CloseCom(handle);
}

}  // namespace
