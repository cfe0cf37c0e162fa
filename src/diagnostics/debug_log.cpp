#include "debug_log.h"

#include "../driver/driver_table.h"

namespace tilloro::diagnostics {
namespace {

void logAt(int level, const char* format, va_list args) noexcept {
    debuglog::emit("tilloro: ", level, format, args);
}

// The driver's lines, already formatted with its own prefix, go to the
// program's callback only: the driver writes standard error itself.
void TILLORO_DRIVER_CALL driverLine(int level, const char* line) {
    if (line) debuglog::deliver(level, line);
}

}  // namespace

bool debugEnabled(int level) noexcept { return debuglog::wanted(level); }

void debugLog(const char* format, ...) noexcept {
    if (!debugEnabled(debuglog::kInfo)) return;
    va_list args;
    va_start(args, format);
    logAt(debuglog::kInfo, format, args);
    va_end(args);
}

void debugLogFailure(const char* format, ...) noexcept {
    if (!debugEnabled(debuglog::kError)) return;
    va_list args;
    va_start(args, format);
    logAt(debuglog::kError, format, args);
    va_end(args);
}

void connectDriverLog() noexcept {
    if (!driverBound()) return;
    const auto entry = driverExtensions().SetLogSink;
    if (entry) entry(debuglog::sinkWants(debuglog::kError) ? &driverLine : nullptr);
}

}  // namespace tilloro::diagnostics
