// Windows error codes (GetLastError, WSAGetLastError) as TL_ERROR_ codes
// and text, and the debugger output.
#include <winsock2.h>
#include <windows.h>

#include "driver_log.h"
#include "last_error.h"
#include "win32_system_text.h"

namespace tilloro::driver {

// One switch serves both sources because Winsock's numbers start at 10000, clear of the Win32
// codes listed here: 5 gives TL_ERROR_PERMISSION_DENIED, 10061 gives TL_ERROR_REFUSED.
int codeForSystemError(int error) noexcept {
    switch (error) {
    case 0: return TL_ERROR_NONE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME: return TL_ERROR_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return TL_ERROR_PERMISSION_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return TL_ERROR_BUSY;
    case WSAECONNREFUSED: return TL_ERROR_REFUSED;
    case WSAETIMEDOUT:
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT: return TL_ERROR_TIMED_OUT;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN: return TL_ERROR_UNREACHABLE;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
    // ERROR_NO_DATA means the pipe is being closed, not that a read came back empty, so it counts
    // as a lost connection.
    case ERROR_NO_DATA: return TL_ERROR_DISCONNECTED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return TL_ERROR_OUT_OF_MEMORY;
    case ERROR_INVALID_PARAMETER: return TL_ERROR_BAD_ARGUMENT;
    case ERROR_NOT_SUPPORTED: return TL_ERROR_NOT_SUPPORTED;
    // A code without a case, such as ERROR_CRC, still counts as a failure; only 0 gives
    // TL_ERROR_NONE.
    default: return TL_ERROR_IO;
    }
}

std::string systemErrorText(int error) {
    const std::string text = win32::systemMessage(static_cast<unsigned long>(error));
    // When the system has no text the number stands in, so the result is never empty: 1234 becomes
    // "error 1234".
    return !text.empty() ? text : "error " + std::to_string(error);
}

}  // namespace tilloro::driver
