// The TILLORO_DEBUG log line, shared by TilloroEx and our printer driver
// library, which each log their own steps with their own prefix: whether
// the log is on, and one line formatted and written in one piece.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tilloro::debuglog {

// TILLORO_DEBUG set to anything but "" or "0", read once per library.
inline bool enabled() noexcept {
    static const bool on = [] {
        const char* value = std::getenv("TILLORO_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// Formats prefix, the text and a line end into line (cut to its size) and
// writes it to standard error with one call, so lines from threads do not
// mix. Returns line for the platform's own debugger output.
inline const char* write(char (&line)[1024], const char* prefix, const char* format,
                         va_list args) noexcept {
    const int used = std::snprintf(line, sizeof line, "%s", prefix);
    const size_t start = used > 0 ? static_cast<size_t>(used) : 0;
    std::vsnprintf(line + start, sizeof line - start - 1, format, args);
    std::strcat(line, "\n");
    std::fputs(line, stderr);
    std::fflush(stderr);
    return line;
}

}  // namespace tilloro::debuglog
