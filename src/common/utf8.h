// UTF-32 wide text (wchar_t on Linux and other POSIX systems) to UTF-8.
// Shared by TilloroEx and our printer driver library, which both turn wide
// names into the UTF-8 file names of these systems.
#pragma once

#include <string>

namespace tilloro {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");

// Appends the NUL-terminated text to out as UTF-8. Returns false, with out
// partly filled, when the text holds a value that is no Unicode character
// (a surrogate or a value above U+10FFFF).
inline bool appendUtf8(const wchar_t* text, std::string& out) {
    for (; *text; ++text) {
        const auto c = static_cast<unsigned long>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace tilloro
