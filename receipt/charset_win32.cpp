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
