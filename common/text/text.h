// Platform seam: wide text to the 8-bit text the printer driver expects.
// Windows: WideCharToMultiByte to the ANSI code page. POSIX: UTF-32 wchar_t
// to UTF-8, whatever the process locale.
//
// Beside it, the same on every platform (utf8.h): wide text to
// UTF-8, for our own wide functions (addresses, queue names), whose text
// reaches the driver as UTF-8, and for the reasons and log lines that
// quote a wide name.
#pragma once

#include <string>

#include "utf8.h"

namespace tilloro::platform {

// The converted text, or an empty string when text is null or cannot be
// converted. May throw std::bad_alloc.
std::string toDriverText(const wchar_t* text);

// UTF-8 text (a port name from a wide address) as the driver's 8-bit port
// entries take it: Windows: the ANSI code page, false for a name the code
// page cannot hold exactly (no best-fit "?"); POSIX: unchanged.
bool utf8ToDriverText(const std::string& utf8, std::string& out);

// 8-bit text of the A functions (a printer address) as UTF-8, for the
// driver's entries that take UTF-8: Windows: from the ANSI code page,
// false for bytes the code page does not define; POSIX: unchanged (it is
// UTF-8 already). May throw std::bad_alloc.
bool driverTextToUtf8(const char* text, std::string& out);

// text as UTF-8, converted directly (never through a code page). False for
// null or for text that is no Unicode text, with why saying what is wrong.
// May throw std::bad_alloc.
inline bool toUtf8(const wchar_t* text, std::string& out, std::string& why) {
    out.clear();
    if (!text) {
        why = "NULL";
        return false;
    }
    return appendUtf8(text, out, &why);
}

// text as UTF-8 to show in a reason, U+FFFD for what is no text.
inline std::string displayText(const wchar_t* text) { return utf8ForDisplay(text); }

}  // namespace tilloro::platform
