// Text between our UTF-8 and Windows' wide functions, shared by TilloroEx
// and our driver library: the system's text for an error code, and the
// debugger output. Both go through the W functions and convert directly:
// the A forms use the ANSI code page, which on a French, Russian or
// Chinese Windows is not UTF-8. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "utf8.h"

namespace tilloro::win32 {

// One line of UTF-8 ("Access is denied"), without the final period and line
// break the system adds; "" when the system has no text for the code.
// language 0: the system's choice for the user, as everywhere in our code.
inline std::string systemMessage(unsigned long code, unsigned short language = 0) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), language, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' ||
                     text[n - 1] == L'.'))
        --n;
    return oneLine(utf8ForDisplay(text, n));
}

// A UTF-8 line (a debug log line) to the debugger (OutputDebugStringW), so
// DebugView shows its names as they are. Never allocates or throws.
inline void debugOutput(const char* line) noexcept {
    wchar_t wide[2048];
    const int n = MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, sizeof wide / sizeof wide[0]);
    if (n > 0) OutputDebugStringW(wide);
    else OutputDebugStringA(line);  // too long for the buffer: as it is
}

}  // namespace tilloro::win32
