#include "resolve_system.h"

namespace tilloro::platform::resolver {

bool startSockets() noexcept {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopSockets() noexcept { WSACleanup(); }

bool nameNotFound(int rc) noexcept { return rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA; }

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

}  // namespace tilloro::platform::resolver
