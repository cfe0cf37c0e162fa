#include "last_error.h"

#include "TilloroApi.h"
#include "utf8.h"

namespace tilloro::diagnostics {
namespace {

// Plain data only: a thread_local with a destructor is run at thread exit
// by the C++ runtime, which in a Windows DLL is not safe with every
// runtime. Messages are kept as one line of valid UTF-8; longer ones are
// cut at the end, at a character boundary.
struct LastError {
    int code;
    bool generic;  // no message stored: describe the code instead
    char message[1024];
};

thread_local LastError current = {TL_ERROR_NONE, true, {0}};

// Whether current holds anything to clear, so that the clear after every
// successful call (the common case) only reads a flag. (The default TLS
// model: the initial-exec one would be cheaper, but a library loaded with
// dlopen may then find no static TLS space left.)
thread_local bool recorded = false;

}  // namespace


void clearError() noexcept {
    if (!recorded) return;
    current.code = TL_ERROR_NONE;
    current.generic = true;
    current.message[0] = '\0';
    recorded = false;
}

void setError(int code, const std::string& message) noexcept {
    recorded = true;
    current.code = code;
    current.generic = message.empty();
    copyOneLine(message.data(), message.size(), current.message, sizeof current.message);
}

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
