// The code page seam on POSIX systems: iconv converts each byte of the
// page's upper half to UTF-32.
#include <iconv.h>

#include <cstdint>

#include "code_pages.h"

namespace tilloro::receipt {

bool loadHighHalf(const CodePageName& page, PageTable& table) {
    if (!page.iconv) return false;
    iconv_t cd = iconv_open("UTF-32LE", page.iconv);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Katakana's two changed ASCII places come from the same converter.
    const bool katakana = page.escT == 1;
    for (int b = katakana ? 0x20 : 0x80; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
        // A stateful page (WPC1258) holds a letter back in case a combining
        // mark follows: the flush after the byte hands it out.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
            iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
            sizeof out - outLeft != 4) {
            table[static_cast<size_t>(b)] = 0;  // no character, or a lead byte
            continue;
        }
        table[static_cast<size_t>(b)] = static_cast<char32_t>(
            out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
    }
    iconv_close(cd);
    return true;
}

}  // namespace tilloro::receipt

namespace tilloro::receipt {

bool loadDoubleBytes(const DoubleByteName& encoding, void (*add)(void*, unsigned, unsigned, char32_t),
                     void* context) {
    iconv_t cd = iconv_open("UTF-32LE", encoding.iconv);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            unsigned char out[8] = {};
            char* inPtr = in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 2, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // One character from both bytes, nothing left over.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
                sizeof out - outLeft != 4)
                continue;
            add(context, lead, trail,
                static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24));
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace tilloro::receipt
