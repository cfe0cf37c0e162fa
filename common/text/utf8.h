// UTF-8 helpers shared by TilloroEx and our printer driver library:
//  - wide text (wchar_t: UTF-16 on Windows, UTF-32 on Linux and other POSIX
//    systems) to UTF-8, refusing what is no text, the same on every
//    platform;
//  - reasons and log lines made one line of valid UTF-8 and cut to a buffer
//    at a character boundary.
// Header only, no allocation beyond the caller's string, never throws
// except std::bad_alloc from appending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tilloro {

namespace utf8detail {

constexpr std::uint32_t kReplacement = 0xFFFD;

inline bool isSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Appends one Unicode scalar value.
inline void appendCodePoint(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next character of wide text at text[i] (length units in all), with i
// moved past it; false for an unpaired surrogate or a value above U+10FFFF.
inline bool nextWide(const wchar_t* text, size_t length, size_t& i, std::uint32_t& c) {
    c = static_cast<std::uint32_t>(text[i++]);
    if constexpr (sizeof(wchar_t) == 2) {
        c &= 0xFFFF;
        if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low half first
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i == length) return false;
            const auto low = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            ++i;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        return true;
    } else {
        return c <= 0x10FFFF && !isSurrogate(c);
    }
}

// Decodes the UTF-8 character at text[0..length): its length in bytes and
// value, or 0 when the bytes there are no valid UTF-8 (a stray continuation
// byte, a cut or overlong sequence, a surrogate, a value above U+10FFFF).
inline size_t decodeUtf8(const unsigned char* text, size_t length, std::uint32_t& c) {
    const unsigned char lead = text[0];
    size_t size;
    std::uint32_t least;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2, least = 0x80, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3, least = 0x800, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4, least = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    if (length < size) return 0;
    for (size_t k = 1; k < size; ++k) {
        if ((text[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (text[k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || isSurrogate(c)) return 0;
    return size;
}

// Whether a character would break or hide the line it is in: C0 and C1
// controls, DEL, and the Unicode line and paragraph separators.
inline bool breaksLine(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace utf8detail

// Appends wide text (length units, which may hold NULs) to out as UTF-8.
// Returns false, with out partly filled, when the text holds something
// that is no Unicode text: an unpaired surrogate, or (UTF-32) a surrogate
// or a value above U+10FFFF. Then why, when given, says what and where.
inline bool appendUtf8(const wchar_t* text, size_t length, std::string& out,
                       std::string* why = nullptr) {
    for (size_t i = 0; i < length;) {
        const size_t at = i;
        std::uint32_t c;
        if (!utf8detail::nextWide(text, length, i, c)) {
            if (why) {
                const auto value = static_cast<unsigned long>(text[at]) &
                                   (sizeof(wchar_t) == 2 ? 0xFFFFul : 0xFFFFFFFFul);
                char what[96];
                std::snprintf(what, sizeof what, "%s 0x%lX at character %zu",
                              value > 0x10FFFF ? "value above U+10FFFF" : "unpaired surrogate",
                              value, at + 1);
                *why = what;
            }
            return false;
        }
        utf8detail::appendCodePoint(c, out);
    }
    return true;
}

// The same for NUL-terminated text.
inline bool appendUtf8(const wchar_t* text, std::string& out, std::string* why = nullptr) {
    size_t length = 0;
    while (text[length]) ++length;
    return appendUtf8(text, length, out, why);
}

// Wide text to show (in a reason, a list, a log line): as appendUtf8, with
// U+FFFD for each unit that is no text. "" for null.
inline std::string utf8ForDisplay(const wchar_t* text, size_t length) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < length;) {
        std::uint32_t c;
        const size_t at = i;
        if (!utf8detail::nextWide(text, length, i, c)) {
            c = utf8detail::kReplacement;
            i = at + 1;
        }
        utf8detail::appendCodePoint(c, out);
    }
    return out;
}

inline std::string utf8ForDisplay(const wchar_t* text) {
    size_t length = 0;
    while (text && text[length]) ++length;
    return utf8ForDisplay(text, length);
}

// Copies text (length bytes) into out (size bytes, size > 0) as one line
// of valid UTF-8, always NUL-terminated: tabs and line breaks become
// spaces, other control characters and bytes that are no valid UTF-8
// become U+FFFD, and what does not fit is cut at a character boundary.
// Returns the bytes written, without the NUL. Never allocates or throws.
inline size_t copyOneLine(const char* text, size_t length, char* out, size_t size) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t used = 0;
    for (size_t i = 0; i < length;) {
        std::uint32_t c;
        size_t taken = utf8detail::decodeUtf8(in + i, length - i, c);
        if (taken == 0) {
            taken = 1;
            c = utf8detail::kReplacement;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        } else if (utf8detail::breaksLine(c)) {
            c = utf8detail::kReplacement;
        }
        char bytes[4];
        size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c == utf8detail::kReplacement) {
            bytes[n++] = '\xEF', bytes[n++] = '\xBF', bytes[n++] = '\xBD';
        } else {
            std::memcpy(bytes, in + i, taken);  // valid as it stands
            n = taken;
        }
        if (used + n > size - 1) break;
        std::memcpy(out + used, bytes, n);
        used += n;
        i += taken;
    }
    out[used] = '\0';
    return used;
}

// length without a last character that was cut short (text that another
// library cut to its buffer at a byte, not at a character): the start of a
// sequence of 2 to 4 bytes at the end that lacks its last bytes.
inline size_t withoutCutCharacter(const char* text, size_t length) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char c = in[length - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further
        const size_t size = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        return size > back ? length - back : length;  // 0: no lead byte, not a cut
    }
    return length;
}

// The same into a string.
inline std::string oneLine(const std::string& text) {
    // Each input byte becomes at most three.
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(copyOneLine(text.data(), text.size(), &out[0], out.size()));
    return out;
}

}  // namespace tilloro
