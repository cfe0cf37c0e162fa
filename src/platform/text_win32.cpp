#include <windows.h>

#include "text.h"

namespace tilloro::platform {

std::string toDriverText(const wchar_t* text) {
    if (!text) return std::string();
    // Size of the whole name in the ANSI code page, terminator included.
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string converted(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, &converted[0], size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    converted.resize(static_cast<size_t>(size) - 1);  // drop the terminator
    return converted;
}

}  // namespace tilloro::platform
