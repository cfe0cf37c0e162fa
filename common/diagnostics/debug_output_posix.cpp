/*
 * Discards the line, as no separate debugger output is fed here.
 */
#include "debug_output.h"

namespace tilloro::platform {

void writeDebugOutput(const char*) noexcept {}

}  // namespace tilloro::platform
