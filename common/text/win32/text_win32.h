// Text conversion on Windows, shared by TilloroEx and our driver library:
// the system's wide (UTF-16) strings, the UTF-8 of our entries, reasons and
// device lists, and the ANSI code page of the driver's 8-bit entries.
#pragma once

#include <windows.h>

#include <string>

#include "utf8.h"

namespace tilloro::win32 {

// text (NUL-terminated) in codePage as wide text; false when the system
// cannot convert it (with MB_ERR_INVALID_CHARS: text that is not valid in
// the code page).
inline bool wideFromCodePage(UINT codePage, DWORD flags, const char* text, std::wstring& out) {
    const int units = MultiByteToWideChar(codePage, flags, text, -1, nullptr, 0);
    if (units <= 0) return false;
    out.assign(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(codePage, flags, text, -1, &out[0], units) <= 0) return false;
    out.resize(static_cast<size_t>(units) - 1);  // drop the terminator
    return true;
}

// text (NUL-terminated) in codePage; false when the system cannot convert
// it or, with lossy given, when a character had no exact counterpart.
inline bool codePageFromWide(UINT codePage, DWORD flags, const wchar_t* text, std::string& out,
                             BOOL* lossy = nullptr) {
    const int size = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, lossy);
    if (size <= 0 || (lossy && *lossy)) return false;
    out.assign(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, text, -1, &out[0], size, nullptr, nullptr) <= 0)
        return false;
    out.resize(static_cast<size_t>(size) - 1);  // drop the terminator
    return true;
}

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
    std::wstring out;
    if (wideFromCodePage(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), out)) return out;
    if (wideFromCodePage(CP_ACP, 0, text.c_str(), out)) return out;
    return std::wstring();
}

}  // namespace tilloro::win32
