#include "last_error.h"

#include "last_error_store.h"

namespace tilloro::driver {
namespace {

thread_local diagnostics::LastErrorStore<768> current;

}  // namespace

void clearLastError() noexcept { current.clear(); }

void setLastError(int code, const std::string& message) noexcept { current.set(code, message); }

void setLastErrorIfUnset(int code, const std::string& message) noexcept {
    if (current.code == TL_ERROR_NONE) setLastError(code, message);
}

int lastErrorCode() noexcept { return current.code; }

const char* lastErrorMessage() noexcept { return current.message; }

}  // namespace tilloro::driver
