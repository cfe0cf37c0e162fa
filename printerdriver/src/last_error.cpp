#include "last_error.h"

#include "utf8.h"

namespace tilloro::driver {
namespace {

// Plain data only: a thread_local with a destructor is run at thread exit
// by the C++ runtime, which in a Windows DLL is not safe with every
// runtime. Messages are kept as one line of valid UTF-8; longer ones are
// cut at the end, at a character boundary.
struct LastError {
    int code;
    char message[768];
};

thread_local LastError current = {TL_ERROR_NONE, {0}};

// Whether current holds anything to clear, so that the clear at the start
// of every entry only reads a flag. (The default TLS model: this library
// is loaded with dlopen, where the initial-exec one may find no static TLS
// space left.)
thread_local bool recorded = false;

}  // namespace

void clearLastError() noexcept {
    if (!recorded) return;
    current.code = TL_ERROR_NONE;
    current.message[0] = '\0';
    recorded = false;
}

void setLastError(int code, const std::string& message) noexcept {
    recorded = true;
    current.code = code;
    copyOneLine(message.data(), message.size(), current.message, sizeof current.message);
}

void setLastErrorIfUnset(int code, const std::string& message) noexcept {
    if (current.code == TL_ERROR_NONE) setLastError(code, message);
}

int lastErrorCode() noexcept { return current.code; }

const char* lastErrorMessage() noexcept { return current.message; }

}  // namespace tilloro::driver
