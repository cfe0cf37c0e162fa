#include "text.h"

namespace tilloro::platform {

static_assert(sizeof(wchar_t) == 4, "POSIX wide text is UTF-32");

std::string toDriverText(const wchar_t* text) {
    std::string utf8;
    if (!text) return utf8;
    for (const wchar_t* p = text; *p; ++p) {
        const auto c = static_cast<unsigned long>(*p);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) return std::string();  // lone surrogate
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return std::string();  // not a Unicode code point
        }
    }
    return utf8;
}

}  // namespace tilloro::platform
