#include "last_error.h"

namespace tilloro::driver {
namespace {

struct LastError {
    int code = TL_ERROR_NONE;
    std::string message;
};

thread_local LastError current;

}  // namespace

void clearLastError() noexcept {
    current.code = TL_ERROR_NONE;
    current.message.clear();
}

void setLastError(int code, const std::string& message) noexcept {
    current.code = code;
    try {
        current.message = message;
    } catch (...) {
        current.message.clear();
    }
}

void setLastErrorIfUnset(int code, const std::string& message) noexcept {
    if (current.code == TL_ERROR_NONE) setLastError(code, message);
}

int lastErrorCode() noexcept { return current.code; }

const std::string& lastErrorMessage() noexcept { return current.message; }

}  // namespace tilloro::driver
