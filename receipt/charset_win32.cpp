// The code page seam on Windows, which has no iconv: MultiByteToWideChar
// with the page's Windows code page number, byte by byte.
#include <windows.h>

#include "code_pages.h"

namespace tilloro::receipt {

bool loadHighHalf(const CodePageName& page, PageTable& table) {
    if (page.windows == 0 || !IsValidCodePage(page.windows)) return false;
    const bool katakana = page.escT == 1;
    for (int b = katakana ? 0x20 : 0x80; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        const char in = static_cast<char>(b);
        wchar_t out[2] = {};
        // MB_ERR_INVALID_CHARS: a byte the page lacks fails instead of
        // becoming a default character.
        const int n = MultiByteToWideChar(page.windows, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
        table[static_cast<size_t>(b)] = n == 1 ? static_cast<char32_t>(out[0]) : 0;
    }
    return true;
}

}  // namespace tilloro::receipt

namespace tilloro::receipt {

bool loadDoubleBytes(const DoubleByteName& encoding, void (*add)(void*, unsigned, unsigned, char32_t),
                     void* context) {
    if (!IsValidCodePage(encoding.windows)) return false;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t out[2] = {};
            // One UTF-16 unit: the double-byte sets have no character
            // outside the Basic Multilingual Plane in their two-byte codes.
            if (MultiByteToWideChar(encoding.windows, MB_ERR_INVALID_CHARS, in, 2, out, 2) == 1)
                add(context, lead, trail, static_cast<char32_t>(out[0]));
        }
    }
    return true;
}

}  // namespace tilloro::receipt
