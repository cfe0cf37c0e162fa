// Text conversion on Windows: the system's wide (UTF-16) strings and the
// UTF-8 that the entries take and the reasons and device lists give.
#pragma once

#include <windows.h>

#include <string>

namespace tilloro::driver {

// text as UTF-8: length characters, or up to its NUL when length is npos.
// "" for a null or empty text, or one Windows cannot convert.
inline std::string utf8FromWide(const wchar_t* text, size_t length = std::string::npos) {
    if (!text || length == 0 || (length == std::string::npos && !*text)) return std::string();
    const int count = length == std::string::npos ? -1 : static_cast<int>(length);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, count, &out[0], n, nullptr, nullptr);
    if (count < 0) out.resize(static_cast<size_t>(n - 1));  // the NUL it converted too
    return out;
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
