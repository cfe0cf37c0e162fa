#include "driver_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tilloro::driver {

bool logEnabled() noexcept {
    static const bool enabled = [] {
        const char* value = std::getenv("TILLORO_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void logLine(const char* format, ...) noexcept {
    if (!logEnabled()) return;
    char line[1024];
    const int prefix = std::snprintf(line, sizeof line, "tilloro driver: ");
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix) - 1, format, args);
    va_end(args);
    std::strcat(line, "\n");
    std::fputs(line, stderr);  // one write per line: threads do not mix
    std::fflush(stderr);
    writeDebugOutput(line);
}

}  // namespace tilloro::driver
