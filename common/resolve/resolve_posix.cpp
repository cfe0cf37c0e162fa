/*
 * Leaves the socket layer alone, as sockets need no start here, and words lookup failures with
 * gai_strerror.
 */
#include "resolve_system.h"

namespace tilloro::platform::resolver {

bool startSockets() noexcept { return true; }
void stopSockets() noexcept {}

bool nameNotFound(int rc) noexcept { return rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL; }

std::string lookupError(int rc) { return gai_strerror(rc); }

}  // namespace tilloro::platform::resolver
