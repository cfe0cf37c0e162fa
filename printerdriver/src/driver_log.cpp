#include "driver_log.h"

namespace tilloro::driver {
namespace {

void logAt(int level, const char* format, va_list args) noexcept {
    debuglog::emit("tilloro driver: ", level, format, args);
}

}  // namespace

bool logEnabled() noexcept { return debuglog::wanted(debuglog::kInfo); }
bool failureLogEnabled() noexcept { return debuglog::wanted(debuglog::kError); }

void logLine(const char* format, ...) noexcept {
    if (!logEnabled()) return;
    va_list args;
    va_start(args, format);
    logAt(debuglog::kInfo, format, args);
    va_end(args);
}

void logFailure(const char* format, ...) noexcept {
    if (!failureLogEnabled()) return;
    va_list args;
    va_start(args, format);
    logAt(debuglog::kError, format, args);
    va_end(args);
}

// TilloroEx filters by level itself, so the driver hands it every line.
void setLogSink(void (*sink)(int, const char*, void*), void* context) noexcept {
    debuglog::setSink(sink, context, debuglog::kInfo);
}

}  // namespace tilloro::driver
