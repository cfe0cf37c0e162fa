/*
 * Passes the line to win32::debugOutput as it is, adding no line end.
 */
#include <windows.h>

#include "debug_output.h"
#include "win32_system_text.h"

namespace tilloro::platform {

void writeDebugOutput(const char* line) noexcept { win32::debugOutput(line); }

}  // namespace tilloro::platform
