#include "last_error.h"

#include <cstring>

namespace tilloro::driver {
namespace {

// Plain data only: a thread_local with a destructor is run at thread exit
// by the C++ runtime, which in a Windows DLL is not safe with every
// runtime. Longer messages are cut at the end.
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
    const size_t n = message.size() < sizeof current.message - 1 ? message.size()
                                                                 : sizeof current.message - 1;
    std::memcpy(current.message, message.data(), n);
    current.message[n] = '\0';
}

void setLastErrorIfUnset(int code, const std::string& message) noexcept {
    if (current.code == TL_ERROR_NONE) setLastError(code, message);
}

int lastErrorCode() noexcept { return current.code; }

const char* lastErrorMessage() noexcept { return current.message; }

}  // namespace tilloro::driver
