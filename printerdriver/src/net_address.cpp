// Numeric address parsing for the network back end. getaddrinfo is the same
// call on both platforms; only the headers that declare it differ, and
// net_socket.h brings in the platform's (socket_api.h).
//
// getaddrinfo's numeric IPv4 parser is inet_aton's: it takes "127.1",
// "2130706433" and "0x7f.0.0.1", and reads "192.168.001.050" as octal, so
// a zero-padded address silently reaches another host. So IPv4 text is
// checked and rewritten here first: exactly four decimal fields of one to
// three digits, each 0..255, leading zeros read as the decimal they pad.
// getaddrinfo then only ever sees the plain dotted quad. Text with a colon
// is IPv6 (standard inet_pton text, optionally with a %zone) and is
// parsed as IPv6 only.
#include <cstring>
#include <string>

#include "net_socket.h"

namespace tilloro::driver::net {
namespace {

constexpr int kIpv4Fields = 4;
constexpr int kMaxFieldDigits = 3;
constexpr int kMaxFieldValue = 255;

// "a.b.c.d" with decimal fields, leading zeros allowed, written back without
// them; false for anything else.
bool canonicalIpv4(const char* text, std::string& out) {
    out.clear();
    const char* p = text;
    for (int field = 0; field < kIpv4Fields; ++field) {
        if (field > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > kMaxFieldDigits) return false;
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (digits == 0 || value > kMaxFieldValue) return false;
        if (field > 0) out += '.';
        out += std::to_string(value);
    }
    return *p == '\0';
}

}  // namespace

bool parseNumericAddress(const char* text, unsigned int port, Address& out) {
    if (!text) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    std::string host;
    if (std::strchr(text, ':')) {
        // Hex digits, colons and an embedded dotted quad, then the zone:
        // some resolvers also take "[::1]" and the like.
        const size_t address = std::strcspn(text, "%");
        if (std::strspn(text, "0123456789abcdefABCDEF:.") != address) return false;
        hints.ai_family = AF_INET6;
        host = text;
    } else {
        hints.ai_family = AF_INET;
        if (!canonicalIpv4(text, host)) return false;
    }
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
    bool ok = found->ai_family == hints.ai_family && found->ai_addrlen <= sizeof out.bytes;
    if (ok) {
        out.family = found->ai_family;
        out.length = static_cast<int>(found->ai_addrlen);
        std::memcpy(out.bytes, found->ai_addr, found->ai_addrlen);
    }
    freeaddrinfo(found);
    return ok;
}

}  // namespace tilloro::driver::net
