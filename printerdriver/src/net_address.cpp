// Numeric address parsing for the network back end. getaddrinfo is the same
// call on both platforms; only the headers that declare it differ, and
// net_socket.h brings in the platform's (socket_api.h).
#include <cstring>
#include <string>

#include "net_socket.h"

namespace tilloro::driver::net {

bool parseNumericAddress(const char* text, unsigned int port, Address& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    if (getaddrinfo(text, service.c_str(), &hints, &found) != 0 || !found) return false;
    bool ok = found->ai_addrlen <= sizeof out.bytes;
    if (ok) {
        out.family = found->ai_family;
        out.length = static_cast<int>(found->ai_addrlen);
        std::memcpy(out.bytes, found->ai_addr, found->ai_addrlen);
    }
    freeaddrinfo(found);
    return ok;
}

}  // namespace tilloro::driver::net
