/*
 * Conversions between UTF-8 and the ANSI code page pivot through UTF-16; when that code page is
 * itself UTF-8, bytes are copied unvalidated.
 */
#include <windows.h>

#include "text.h"
#include "text_win32.h"

namespace tilloro::platform {

std::string toDriverText(const wchar_t* text) {
    std::string converted;
    if (!text || !win32::codePageFromWide(CP_ACP, 0, text, converted)) return std::string();
    return converted;
}

bool utf8ToDriverText(const std::string& utf8, std::string& out) {
    out.clear();
    // The UTF-8 case must leave here: WideCharToMultiByte rejects a lossy pointer for that code
    // page.
    if (utf8.empty() || GetACP() == CP_UTF8) {  // nothing to convert
        out = utf8;
        return true;
    }
    std::wstring wide;
    if (!win32::wideFromCodePage(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), wide)) return false;
    BOOL lossy = FALSE;
    // Without WC_NO_BEST_FIT_CHARS, a lookalike character could be substituted with lossy still
    // FALSE.
    if (win32::codePageFromWide(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), out, &lossy)) return true;
    out.clear();
    return false;
}

bool driverTextToUtf8(const char* text, std::string& out) {
    out.clear();
    if (!text) return false;
    if (!*text || GetACP() == CP_UTF8) {  // nothing to convert
        out = text;
        return true;
    }
    std::wstring wide;
    if (!win32::wideFromCodePage(CP_ACP, MB_ERR_INVALID_CHARS, text, wide)) return false;
    // The reason is dropped; callers get only false.
    std::string why;
    return toUtf8(wide.c_str(), out, why);
}

}  // namespace tilloro::platform
