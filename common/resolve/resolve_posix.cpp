#include <netdb.h>
#include <sys/socket.h>

#include "resolve.h"

namespace tilloro::platform {

Resolved resolveHost(const std::string& host) {
    Resolved result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        result.notFound = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL;
        result.error = gai_strerror(rc);
        return result;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            result.addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    if (result.addresses.empty()) result.error = "no address";
    return result;
}

}  // namespace tilloro::platform
