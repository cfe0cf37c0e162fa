// The Windows serial back end under Wine: COM9 is a pseudo-terminal whose
// other end echoes every byte back (com9_echo.py, started by the test
// fixture), so what is written must come back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "driver_entries.h"
#include "test_support.h"

namespace {

using Com9 = BoundToDriver;

// Reads until count bytes or the line stays silent for a read timeout.
std::string readBack(StreamHandle stream, size_t count) {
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
    for (int round = 0; round < 16; ++round)
        for (int i = 0; i < 256; ++i) job += static_cast<char>(i);
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    std::string echoed = readBack(stream, job.size());
    EXPECT_SAME_BYTES(job, echoed);
    TlClose(stream);
}

TEST_F(Com9, WideNameOpensToo) {
    StreamHandle stream = TlOpenCom(L"COM9", 9600);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, "\x10\x04\x01", 3), 3);
    EXPECT_EQ(readBack(stream, 3), "\x10\x04\x01");
    TlClose(stream);
}

TEST_F(Com9, PortOpenAlreadyFailsToOpenAgain) {
    StreamHandle first = TlOpenCom2("COM9", 9600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TlOpenCom2("COM9", 9600), nullptr);
    TlClose(first);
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
    EXPECT_EQ(TlOpenCom2("COM9", 0), nullptr);
    EXPECT_EQ(TlOpenCom2("COM9", -9600), nullptr);
    EXPECT_EQ(TlOpenCom2("COM42", 9600), nullptr);
    EXPECT_EQ(TlOpenCom2("", 9600), nullptr);
}

}  // namespace
