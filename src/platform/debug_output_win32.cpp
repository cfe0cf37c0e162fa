/*
 * Passes the line to the debugger as it stands, adding no newline.
 */
#include <windows.h>

#include "debug_output.h"

namespace tilloro::platform {

void writeDebugOutput(const char* line) noexcept { OutputDebugStringA(line); }

}  // namespace tilloro::platform
