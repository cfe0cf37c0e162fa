// The network back end's address parser on its own, without connecting:
// which texts are addresses, and which host each one names.
#include <gtest/gtest.h>

#include <string>

#include "net_socket.h"

namespace {

using tilloro::driver::net::Address;
using tilloro::driver::net::parseNumericAddress;

constexpr unsigned int kPort = 9100;

// The parsed address as numeric text, as the system writes it back.
std::string hostOf(const Address& a) {
    char host[NI_MAXHOST] = {};
    if (getnameinfo(a.get(), a.length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

class NetAddressParser : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tilloro::driver::net::startSocketLayer()); }
    void TearDown() override { tilloro::driver::net::stopSocketLayer(); }
};

struct Accepted {
    const char* text;
    int family;
    const char* host;  // the host it must name
};

TEST_F(NetAddressParser, DottedQuadsAndIpv6NameTheHostWritten) {
    const Accepted cases[] = {
        {"192.168.1.50", AF_INET, "192.168.1.50"},
        {"192.168.001.050", AF_INET, "192.168.1.50"},  // zero padding is decimal, not octal
        {"010.000.000.010", AF_INET, "10.0.0.10"},
        {"0.0.0.0", AF_INET, "0.0.0.0"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"127.000.000.001", AF_INET, "127.0.0.1"},
        {"::1", AF_INET6, "::1"},
        {"2001:db8::8:800:200c:417a", AF_INET6, "2001:db8::8:800:200c:417a"},
        {"::ffff:192.0.2.1", AF_INET6, "::ffff:192.0.2.1"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        Address a;
        ASSERT_TRUE(parseNumericAddress(c.text, kPort, a));
        EXPECT_EQ(a.family, c.family);
        EXPECT_EQ(hostOf(a), c.host);
    }
}

TEST_F(NetAddressParser, OldShorthandAndMalformedTextIsRefused) {
    const char* const refused[] = {
        "127.1", "127.0.1", "2130706433", "0x7f.0.0.1", "0x7f000001", "0177.0.0.1",
        "1.2.3.4.5", "1.2.3", "1.2.3.", ".1.2.3", "1..2.3", "1.2.3.256", "1.2.3.4 ",
        " 1.2.3.4", "1.2.3.-4", "+1.2.3.4", "1.2.3.4%eth0", "1.2.3.4:9100", "", "printer.invalid",
        "::1::2", "[::1]", "::ffff:192.168.001.050", "12345::", ":::",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Address a;
        EXPECT_FALSE(parseNumericAddress(text, kPort, a));
    }
    Address a;
    EXPECT_FALSE(parseNumericAddress(nullptr, kPort, a));
}

}  // namespace
