// errno values as TL_ERROR_ codes and text, and the debugger output
// (nothing beyond standard error here).
#include <errno.h>

#include <cstring>

#include "driver_log.h"
#include "last_error.h"

namespace tilloro::driver {

int codeForSystemError(int error) noexcept {
    switch (error) {
    case 0: return TL_ERROR_NONE;
    case ENOENT:
    case ENODEV:
    case ENXIO: return TL_ERROR_NOT_FOUND;
    case EACCES:
    case EPERM: return TL_ERROR_PERMISSION_DENIED;
    case EBUSY:
    case EWOULDBLOCK: return TL_ERROR_BUSY;
    case ECONNREFUSED: return TL_ERROR_REFUSED;
    case ETIMEDOUT: return TL_ERROR_TIMED_OUT;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return TL_ERROR_UNREACHABLE;
    case ECONNRESET:
    case EPIPE:
    case ESHUTDOWN:
    case ENOTCONN: return TL_ERROR_DISCONNECTED;
    case ENOMEM: return TL_ERROR_OUT_OF_MEMORY;
    case EINVAL:
    case ENOTTY: return TL_ERROR_BAD_ARGUMENT;
    case ENOTSUP: return TL_ERROR_NOT_SUPPORTED;
    default: return TL_ERROR_IO;
    }
}

std::string systemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may not be in buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(error, buffer, sizeof buffer);
#else
    return strerror_r(error, buffer, sizeof buffer) == 0 ? buffer : "error " + std::to_string(error);
#endif
}

}  // namespace tilloro::driver
