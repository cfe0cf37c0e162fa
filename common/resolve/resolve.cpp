/*
 * Looks a host name up through getaddrinfo and returns its addresses as numeric text. The socket
 * layer is started before the lookup and stopped after its last use, whether the lookup succeeds
 * or fails; a failed start returns at once, with nothing to stop.
 */
#include "resolve.h"

#include "resolve_system.h"

namespace tilloro::platform {
namespace {

void addNumericAddresses(const addrinfo* found, Resolved& result) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        // An entry that cannot be turned into text is skipped and the rest are kept.
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                        nullptr, 0, NI_NUMERICHOST) == 0)
            result.addresses.emplace_back(text);
    }
    if (result.addresses.empty()) result.error = "no address";
}

}  // namespace

Resolved resolveHost(const std::string& host) {
    Resolved result;
    if (!resolver::startSockets()) {
        result.error = "the socket layer could not be started";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type is asked for, as otherwise each address could come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        result.notFound = resolver::nameNotFound(rc);
        result.error = resolver::lookupError(rc);
    } else {
        addNumericAddresses(found, result);
        freeaddrinfo(found);
    }
    // Comes after lookupError and freeaddrinfo, which still belong to this lookup.
    resolver::stopSockets();
    return result;
}

}  // namespace tilloro::platform
