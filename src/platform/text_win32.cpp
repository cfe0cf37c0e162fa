/*
 * Converts text between UTF-16, UTF-8 and the ANSI code page the driver reads. Each conversion
 * made here asks the system for the size first, terminator included, then fills a string of that
 * size; the two that produce driver text trim the terminator afterwards. A failure shows as an
 * empty string or as false.
 */
#include <windows.h>

#include "text.h"

namespace tilloro::platform {

std::string toDriverText(const wchar_t* text) {
    if (!text) return std::string();
    // Size of the whole name in the ANSI code page, terminator included.
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string converted(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, &converted[0], size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    converted.resize(static_cast<size_t>(size) - 1);  // drop the terminator
    return converted;
}

bool utf8ToDriverText(const std::string& utf8, std::string& out) {
    out.clear();
    // Besides saving work, the early return keeps CP_UTF8 away from the call below, which the
    // system refuses for that page when it is given a used-default flag.
    if (utf8.empty() || GetACP() == CP_UTF8) {  // nothing to convert
        out = utf8;
        return true;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], units);
    BOOL lossy = FALSE;
    // Without best fit, a character missing from the code page sets lossy instead of turning into
    // a lookalike, so the caller gets false and an empty out.
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                         nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    out.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &out[0], size, nullptr,
                        nullptr);
    out.resize(static_cast<size_t>(size) - 1);  // drop the terminator
    return true;
}

bool driverTextToUtf8(const char* text, std::string& out) {
    out.clear();
    if (!text) return false;
    if (!*text || GetACP() == CP_UTF8) {  // nothing to convert
        out = text;
        return true;
    }
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &wide[0], units);
    std::string why;
    return toUtf8(wide.c_str(), out, why);
}

}  // namespace tilloro::platform
