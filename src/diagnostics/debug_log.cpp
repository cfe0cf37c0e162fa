#include "debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../platform/debug_output.h"

namespace tilloro::diagnostics {

bool debugEnabled() noexcept {
    static const bool enabled = [] {
        const char* value = std::getenv("TILLORO_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void debugLog(const char* format, ...) noexcept {
    if (!debugEnabled()) return;
    char line[1024];
    int prefix = std::snprintf(line, sizeof line, "tilloro: ");
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix) - 1, format, args);
    va_end(args);
    std::strcat(line, "\n");
    // One write per line, so lines from different threads do not mix.
    std::fputs(line, stderr);
    std::fflush(stderr);
    platform::writeDebugOutput(line);
}

}  // namespace tilloro::diagnostics
