// What the receipt builder's tests share: bytes from literals (NULs
// included), a profile from its text, a receipt's bytes after its leading
// ESC @, and how often a command occurs in them.
#pragma once

#include <cstddef>
#include <string>

#include "TilloroReceipt.h"

namespace receipt_bytes {

// A string of the bytes of a literal, NULs included.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

inline TilloroReceiptProfile profile(const std::string& text) { return TilloroReceiptProfile::parse(text); }

// The receipt's bytes after the leading ESC @.
inline std::string body(const TilloroReceipt& r) { return r.bytes().substr(2); }

// How often needle occurs in haystack, overlaps included.
inline std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace receipt_bytes
