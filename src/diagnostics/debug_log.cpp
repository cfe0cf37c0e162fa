/*
 * Formats each message in a stack buffer, writes it to standard error, then passes the same
 * finished line to the platform's debug output.
 */
#include "debug_log.h"

#include "../platform/debug_output.h"
#include "debug_log_line.h"

namespace tilloro::diagnostics {

bool debugEnabled() noexcept { return debuglog::enabled(); }

void debugLog(const char* format, ...) noexcept {
    if (!debugEnabled()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    platform::writeDebugOutput(debuglog::write(line, "tilloro: ", format, args));
    va_end(args);
}

}  // namespace tilloro::diagnostics
