#include "last_error.h"

#include "TilloroApi.h"
#include "last_error_store.h"

namespace tilloro::diagnostics {
namespace {

thread_local LastErrorStore<1024> current;

}  // namespace

void clearError() noexcept { current.clear(); }

void setError(int code, const std::string& message) noexcept { current.set(code, message); }

int lastError() noexcept { return current.code; }

const char* lastErrorMessage() noexcept {
    if (current.generic) return current.code == TL_ERROR_NONE ? "" : describeCode(current.code);
    return current.message;
}

const char* describeCode(int code) noexcept {
    switch (code) {
    case TL_ERROR_NONE: return "no error";
    case TL_ERROR_NO_DRIVER: return "no printer driver library";
    case TL_ERROR_MISSING_ENTRY: return "the printer driver library lacks an entry";
    case TL_ERROR_BAD_ARGUMENT: return "bad argument";
    case TL_ERROR_NOT_FOUND: return "not found";
    case TL_ERROR_PERMISSION_DENIED: return "permission denied";
    case TL_ERROR_BUSY: return "busy: held by another program";
    case TL_ERROR_REFUSED: return "refused";
    case TL_ERROR_TIMED_OUT: return "timed out";
    case TL_ERROR_UNREACHABLE: return "unreachable";
    case TL_ERROR_DISCONNECTED: return "disconnected or device gone";
    case TL_ERROR_NOT_SUPPORTED: return "not supported on this platform";
    case TL_ERROR_OUT_OF_MEMORY: return "out of memory";
    case TL_ERROR_DRIVER_FAILED: return "the printer driver reported a failure";
    case TL_ERROR_IO: return "input/output error";
    default: return "unknown error";
    }
}

}  // namespace tilloro::diagnostics
