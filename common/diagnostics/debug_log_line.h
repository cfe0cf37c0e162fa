// The log line, shared by TilloroEx and our printer driver library, which
// each log their own steps with their own prefix: whether the log is on,
// and one line formatted and written in one piece, to standard error when
// TILLORO_DEBUG is set and to the program's own receiver (its sink: in
// TilloroEx, the callback of TlSetLogCallback) at or above the level it
// asked for. Each library has its own copy of this state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "debug_output.h"
#include "utf8.h"

namespace tilloro::debuglog {

// Levels, as TilloroApi.h numbers them (TL_LOG_ERROR, TL_LOG_INFO).
constexpr int kError = 1;  // a call failed
constexpr int kInfo = 2;   // every bind, open, close and other step

// TILLORO_DEBUG set to anything but "" or "0", read once per library.
inline bool enabled() noexcept {
    static const bool on = [] {
        const char* value = std::getenv("TILLORO_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// The program's receiver of log lines: line is one line without its line
// end; context is passed through.
using Sink = void (*)(int level, const char* line, void* context);

struct SinkState {
    std::mutex mutex;
    Sink sink = nullptr;
    void* context = nullptr;
    std::atomic<int> level{0};  // the least severe level wanted; 0: none
};

// Made once and never destroyed: lines may still come from threads and
// destructors while the process exits.
inline SinkState* sinkState() noexcept {
    static SinkState* const state = new (std::nothrow) SinkState;
    return state;
}

// Replaces the sink (nullptr: none). A line being delivered on another
// thread may still reach the old sink after this returns.
inline void setSink(Sink sink, void* context, int level) noexcept {
    SinkState* state = sinkState();
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->sink = sink;
    state->context = context;
    state->level.store(sink ? level : 0, std::memory_order_release);
}

// Whether the sink wants lines of this level: one atomic load.
inline bool sinkWants(int level) noexcept {
    SinkState* state = sinkState();
    return state && level <= state->level.load(std::memory_order_acquire);
}

// Whether a line of this level goes anywhere.
inline bool wanted(int level) noexcept { return enabled() || sinkWants(level); }

// Hands one line to the sink if it wants its level; the sink is called
// outside the lock, so it may log or replace itself.
inline void deliver(int level, const char* line) noexcept {
    SinkState* state = sinkState();
    if (!state || !sinkWants(level)) return;
    Sink sink;
    void* context;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        sink = state->sink;
        context = state->context;
    }
    if (sink) sink(level, line, context);
}

// Formats prefix and the text into line as one line of valid UTF-8 (a
// name with a line break in it cannot start a line of its own; see
// copyOneLine), cut at a character boundary to fit, and hands it to the
// sink. When TILLORO_DEBUG is set it also ends the line and writes it to
// standard error with one call, so lines from threads do not mix, and
// returns it for the platform's own debugger output; otherwise nullptr.
inline const char* write(char (&line)[1024], const char* prefix, int level, const char* format,
                         va_list args) noexcept {
    // Twice the line, so the text is cut by copyOneLine (at a character)
    // rather than by vsnprintf (at a byte).
    char raw[2 * sizeof line];
    const int used = std::snprintf(raw, sizeof raw, "%s", prefix);
    const size_t start = used > 0 ? static_cast<size_t>(used) : 0;
    std::vsnprintf(raw + start, sizeof raw - start, format, args);
    const size_t length = copyOneLine(raw, std::strlen(raw), line, sizeof line - 1);
    line[length] = '\0';
    deliver(level, line);
    if (!enabled()) return nullptr;
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fputs(line, stderr);
    std::fflush(stderr);
    return line;
}

// Formats and writes one line as write does, and hands it to the system's
// debugger output too when TILLORO_DEBUG is set.
inline void emit(const char* prefix, int level, const char* format, va_list args) noexcept {
    char line[1024];
    if (const char* written = write(line, prefix, level, format, args))
        platform::writeDebugOutput(written);
}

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

}  // namespace tilloro::debuglog
