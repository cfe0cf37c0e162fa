// The calling thread's last failure inside our driver, as the optional
// entry "GetLastErrorInfo" hands it to TilloroEx: a code from TilloroApi.h
// (TL_ERROR_...) and a one-line UTF-8 reason that names the port and, where
// it can, says what to do. Each exported entry clears it on entry; the
// back ends set it where they fail, so the reason is the deepest one.
#pragma once

#include <string>

#include "TilloroApi.h"

namespace tilloro::driver {

void clearLastError() noexcept;

// Records the failure; never throws (without memory the code is kept and
// the message is left empty).
void setLastError(int code, const std::string& message) noexcept;

// Like setLastError, but only when nothing more specific was recorded
// since the entry began.
void setLastErrorIfUnset(int code, const std::string& message) noexcept;

int lastErrorCode() noexcept;
const char* lastErrorMessage() noexcept;

// The TL_ERROR_ code for a system error number (errno on POSIX, the
// Windows error code on Windows: see the platform's error_text).
int codeForSystemError(int error) noexcept;

// The system's text for that error ("Permission denied").
std::string systemErrorText(int error);

}  // namespace tilloro::driver
