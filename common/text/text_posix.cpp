/*
 * Encodes wide text as UTF-8 and copies 8-bit text through without validating it.
 */
#include "text.h"

#include "utf8.h"

namespace tilloro::platform {

std::string toDriverText(const wchar_t* text) {
    std::string utf8;
    // A failed appendUtf8 leaves a partial prefix in utf8, hence the fresh string.
    if (!text || !appendUtf8(text, utf8)) return std::string();
    return utf8;
}

bool utf8ToDriverText(const std::string& utf8, std::string& out) {
    out = utf8;
    return true;
}

bool driverTextToUtf8(const char* text, std::string& out) {
    out = text ? text : "";
    return text != nullptr;
}

}  // namespace tilloro::platform
