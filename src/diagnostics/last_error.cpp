#include "last_error.h"

#include "TilloroApi.h"

namespace tilloro::diagnostics {
namespace {

struct LastError {
    int code = TL_ERROR_NONE;
    std::string message;
    bool generic = true;  // message not stored: describe the code instead
};

thread_local LastError current;

}  // namespace

void clearError() noexcept {
    current.code = TL_ERROR_NONE;
    current.message.clear();  // keeps its capacity: never allocates
    current.generic = true;
}

void setError(int code, const std::string& message) noexcept {
    current.code = code;
    try {
        current.message = message;
        current.generic = false;
    } catch (...) {
        current.message.clear();
        current.generic = true;
    }
}

int lastError() noexcept { return current.code; }

const char* lastErrorMessage() noexcept {
    if (current.generic) return current.code == TL_ERROR_NONE ? "" : describeCode(current.code);
    return current.message.c_str();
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
