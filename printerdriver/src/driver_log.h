// Our driver's debug log: with TILLORO_DEBUG set to anything but "" or "0",
// one line per open, close and failure on standard error (and, on Windows,
// OutputDebugString), prefixed "tilloro driver: ". The same lines go to the
// sink TilloroEx gives through "SetLogSink" while a program has a log
// callback. Neither, and nothing is formatted or written.
#pragma once

#include "debug_log_line.h"

namespace tilloro::driver {

// Whether a line (logEnabled) or a failure (failureLogEnabled) goes anywhere.
bool logEnabled() noexcept;
bool failureLogEnabled() noexcept;

// One line of level info (logLine) or error (logFailure).
void logLine(const char* format, ...) noexcept
#if defined(__GNUC__) && !defined(__MINGW32__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void logFailure(const char* format, ...) noexcept
#if defined(__GNUC__) && !defined(__MINGW32__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "SetLogSink": from now on every line also goes to sink (nullptr: no more).
void setLogSink(void (*sink)(int level, const char* line, void* context), void* context) noexcept;

// Milliseconds since construction, for the durations in the log.
using debuglog::Stopwatch;

}  // namespace tilloro::driver
