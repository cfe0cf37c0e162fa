// Text conversion on Windows: the system's wide (UTF-16) strings and the
// UTF-8 that the entries take and the reasons and device lists give.
#pragma once

#include <windows.h>

#include <string>

#include "utf8.h"

namespace tilloro::driver {

// text (names from the system: queues, ports, device strings) as UTF-8,
// converted directly, never through the ANSI code page: length units, or
// up to its NUL when length is npos. "" for a null text; U+FFFD for a unit
// that is no text (an unpaired surrogate), as utf8.h does everywhere.
inline std::string utf8FromWide(const wchar_t* text, size_t length = std::string::npos) {
    return length == std::string::npos ? utf8ForDisplay(text) : utf8ForDisplay(text, length);
}

// UTF-8 text as a wide string; text that is not UTF-8 is taken in the ANSI
// code page, as the 8-bit port names of the entries are.
inline std::wstring wideFromUtf8(const std::string& text) {
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(codePage, flags, text.c_str(), -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring out(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(codePage, flags, text.c_str(), -1, &out[0], n);
        out.resize(static_cast<size_t>(n - 1));
        return out;
    }
    return std::wstring();
}

}  // namespace tilloro::driver
