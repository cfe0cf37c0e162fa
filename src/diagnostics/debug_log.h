// The debug log: with TILLORO_DEBUG set to anything but "" or "0" in the
// environment, each bind, open, close and failure is written as one line
// to standard error (and, on Windows, to OutputDebugString); a program's
// log callback (TlSetLogCallback) gets the same lines at the levels it
// asked for, with our driver's lines too. Neither set, nothing is logged
// and nothing is formatted.
#pragma once

#include "debug_log_line.h"

namespace tilloro::diagnostics {

// Whether a line of that level (debuglog::kInfo by default, kError for a
// failure) goes anywhere; the environment is read once, on first use.
bool debugEnabled(int level = 2) noexcept;

// Writes "tilloro: <formatted text>" as one line of level info (debugLog)
// or error (debugLogFailure) when it goes anywhere. Never throws.
void debugLog(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void debugLogFailure(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Gives the bound driver library our sink for its log lines when it has
// the entry for it and a program wants lines; takes it back otherwise.
// Called after binding and whenever the log callback changes.
void connectDriverLog() noexcept;

// Milliseconds since construction, for the durations in the log.
using debuglog::Stopwatch;

}  // namespace tilloro::diagnostics
