#include <winsock2.h>
#include <ws2tcpip.h>

#include "resolve.h"

namespace tilloro::platform {
namespace {

// The name lookup's failures in words: Wine's FormatMessage knows none of
// these, and a bare "error 11001" tells a user nothing.
std::string lookupError(int rc) {
    switch (rc) {
    case WSAHOST_NOT_FOUND: return "no such host is known";
    case WSANO_DATA: return "the name has no address";
    case WSATRY_AGAIN: return "the name server did not answer (try again later)";
    case WSANO_RECOVERY: return "the name server failed";
    case WSA_NOT_ENOUGH_MEMORY: return "out of memory";
    case WSAEAFNOSUPPORT: return "the address family is not supported";
    default: return "error " + std::to_string(rc);
    }
}

}  // namespace

Resolved resolveHost(const std::string& host) {
    Resolved result;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        result.error = "the socket layer could not be started";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        result.notFound = rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA;
        result.error = lookupError(rc);
    } else {
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            char text[NI_MAXHOST];
            if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                            nullptr, 0, NI_NUMERICHOST) == 0)
                result.addresses.emplace_back(text);
        }
        freeaddrinfo(found);
        if (result.addresses.empty()) result.error = "no address";
    }
    WSACleanup();
    return result;
}

}  // namespace tilloro::platform
