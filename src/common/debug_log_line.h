// The TILLORO_DEBUG log line, shared by TilloroEx and our printer driver
// library, which each log their own steps with their own prefix: whether
// the log is on, and one line formatted and written in one piece.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace tilloro::debuglog {

// TILLORO_DEBUG set to anything but "" or "0", read once per library.
inline bool enabled() noexcept {
    static const bool on = [] {
        const char* value = std::getenv("TILLORO_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// Formats prefix and the text into line as one line of valid UTF-8 (a
// name with a line break in it cannot start a line of its own; see
// copyOneLine), cut at a character boundary to fit, ends it and writes it
// to standard error with one call, so lines from threads do not mix.
// Returns line for the platform's own debugger output.
inline const char* write(char (&line)[1024], const char* prefix, const char* format,
                         va_list args) noexcept {
    // Twice the line, so the text is cut by copyOneLine (at a character)
    // rather than by vsnprintf (at a byte).
    char raw[2 * sizeof line];
    const int used = std::snprintf(raw, sizeof raw, "%s", prefix);
    const size_t start = used > 0 ? static_cast<size_t>(used) : 0;
    std::vsnprintf(raw + start, sizeof raw - start, format, args);
    const size_t length = copyOneLine(raw, std::strlen(raw), line, sizeof line - 1);
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fputs(line, stderr);
    std::fflush(stderr);
    return line;
}

}  // namespace tilloro::debuglog
