// Numeric address parsing for the network back end. getaddrinfo is the same
// call on both platforms; only the headers that declare it differ, and
// net_socket.h brings in the platform's (socket_api.h).
//
// IPv4 text is checked and rewritten first (ipv4_text.h): getaddrinfo only
// ever sees the plain dotted quad, never a legacy form such as "127.1".
// Text with a colon is IPv6 (standard inet_pton text, optionally with a
// %zone) and is parsed as IPv6 only.
#include <cstring>
#include <string>

#include "ipv4_text.h"
#include "net_socket.h"

namespace tilloro::driver::net {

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
        if (!ipv4::canonical(text, host)) return false;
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
