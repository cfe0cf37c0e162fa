// The debug log: with TILLORO_DEBUG set to anything but "" or "0" in the
// environment, each bind, open, close and failure is written as one line
// to standard error (and, on Windows, to OutputDebugString). Unset,
// nothing is logged and nothing is formatted.
#pragma once

#include <chrono>

namespace tilloro::diagnostics {

// Whether logging is on; the environment is read once, on first use.
bool debugEnabled() noexcept;

// Writes "tilloro: <formatted text>" as one line when logging is on.
// Never throws.
void debugLog(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Milliseconds since construction, for the durations in the log.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double elapsedMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tilloro::diagnostics
