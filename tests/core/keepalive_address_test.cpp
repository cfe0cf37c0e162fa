// The keep-alive options of network addresses: read, written back, and
// refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "printer_address.h"

namespace {

using tilloro::address::format;
using tilloro::address::parse;
using tilloro::address::PrinterAddress;

// Parses keep-alive and user-timeout options into their fields, formats them back to text, and
// checks that malformed ones are refused. The read-back test shows that the formatter's output is
// itself a valid address that formats to the same text.
TEST(KeepAliveOptions, AreReadAndWrittenBack) {
    PrinterAddress a;
    std::string error;
    ASSERT_TRUE(parse("tcp://10.0.0.5?usertimeout=3000&keepalive=2,1,3&timeout=800", a, error)) << error;
    EXPECT_EQ(a.keepIdleS, 2);
    EXPECT_EQ(a.keepIntervalS, 1);
    EXPECT_EQ(a.keepCount, 3);
    EXPECT_EQ(a.userTimeoutMs, 3000);
    EXPECT_EQ(a.timeoutMs, 800);
    // The formatter has its own fixed order: the input began with usertimeout, the output begins
    // with keepalive.
    const std::string text = format(a);
    EXPECT_EQ(text, "tcp://10.0.0.5?keepalive=2,1,3&usertimeout=3000&timeout=800");
    PrinterAddress again;
    ASSERT_TRUE(parse(text, again, error)) << error;
    EXPECT_EQ(format(again), text);

    PrinterAddress plain;
    ASSERT_TRUE(parse("tcp://10.0.0.5", plain, error));
    // Zero stands for an option that was not given, which is why an explicit 0 is refused in the
    // next test.
    EXPECT_EQ(plain.keepIdleS, 0);
    EXPECT_EQ(plain.userTimeoutMs, 0);
}

TEST(KeepAliveOptions, BadOnesAreRefusedWithTheReason) {
    struct Bad {
        const char* text;
        const char* reason;  // the start of the error
    };
    // Idle time 0 and probe count 128 are just outside their ranges. The serial row is well
    // formed, but that scheme does not take the option.
    const Bad cases[] = {
        {"tcp://h?keepalive=2,1", "bad keepalive \"2,1\""},
        {"tcp://h?keepalive=2,1,3,4", "bad keepalive \"2,1,3,4\""},
        {"tcp://h?keepalive=0,1,3", "keepalive idle time"},
        {"tcp://h?keepalive=2,x,3", "keepalive interval"},
        {"tcp://h?keepalive=2,1,128", "keepalive probe count"},
        {"tcp://h?usertimeout=0", "user timeout"},
        {"serial:/dev/ttyS0?keepalive=2,1,3", "unknown option \"keepalive\""},
    };
    for (const Bad& c : cases) {
        PrinterAddress a;
        std::string error;
        EXPECT_FALSE(parse(c.text, a, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
