// Platform seam: the system's debugger output, beside standard error.
#pragma once

namespace tilloro::platform {

// Windows: OutputDebugStringA. Elsewhere: nothing (standard error is
// written by the caller).
void writeDebugOutput(const char* line) noexcept;

}  // namespace tilloro::platform
