/*
 * Formats each message into a 1024-byte stack buffer and passes the result to the platform's
 * debugger output, when logging is on.
 */
#include "driver_log.h"

#include "debug_log_line.h"

namespace tilloro::driver {

bool logEnabled() noexcept { return debuglog::enabled(); }

void logLine(const char* format, ...) noexcept {
    if (!logEnabled()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    writeDebugOutput(debuglog::write(line, "tilloro driver: ", format, args));
    va_end(args);
}

}  // namespace tilloro::driver
