/*
 * Converts through appendUtf8; when that fails, whatever was appended is dropped for an empty
 * string.
 */
#include "text.h"

#include "utf8.h"

namespace tilloro::platform {

std::string toDriverText(const wchar_t* text) {
    std::string utf8;
    if (!text || !appendUtf8(text, utf8)) return std::string();
    return utf8;
}

}  // namespace tilloro::platform
