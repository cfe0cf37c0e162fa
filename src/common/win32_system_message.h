// The system's text for a Windows error code, shared by TilloroEx and our
// driver library. FormatMessageW and a direct conversion to UTF-8: the A
// form gives the ANSI code page, which on a French, Russian or Chinese
// Windows is not UTF-8. Windows only.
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

}  // namespace tilloro::win32
