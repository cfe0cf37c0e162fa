// Our driver's debug log: with TILLORO_DEBUG set to anything but "" or "0",
// one line per open, close and failure on standard error (and, on Windows,
// OutputDebugString), prefixed "tilloro driver: ". Unset, nothing is
// formatted or written.
#pragma once

#include <chrono>

namespace tilloro::driver {

bool logEnabled() noexcept;

void logLine(const char* format, ...) noexcept
#if defined(__GNUC__) && !defined(__MINGW32__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The system's debugger output (posix/ and win32/ each have one).
void writeDebugOutput(const char* line) noexcept;

class LogTimer {
public:
    LogTimer() : start_(std::chrono::steady_clock::now()) {}
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tilloro::driver
