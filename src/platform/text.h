// Platform seam: wide text to the 8-bit text the printer driver expects.
// Windows: WideCharToMultiByte to the ANSI code page. POSIX: UTF-32 wchar_t
// to UTF-8, whatever the process locale.
#pragma once

#include <string>

namespace tilloro::platform {

// The converted text, or an empty string when text is null or cannot be
// converted. May throw std::bad_alloc.
std::string toDriverText(const wchar_t* text);

}  // namespace tilloro::platform
