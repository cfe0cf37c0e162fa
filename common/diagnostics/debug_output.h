// The system's debugger output, beside standard error (debug_output_posix.cpp,
// debug_output_win32.cpp).
#pragma once

namespace tilloro::platform {

// Windows: OutputDebugStringW, in UTF-16. Elsewhere: nothing (standard error is
// written by the caller).
void writeDebugOutput(const char* line) noexcept;

}  // namespace tilloro::platform
