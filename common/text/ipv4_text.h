// IPv4 address text as TilloroEx and our driver take it, shared by both.
//
// The system resolvers' numeric IPv4 parser is inet_aton's (getaddrinfo on
// Linux and Windows alike): it takes "127.1", "2130706433", "0x7f.1",
// "017700000001", and reads "192.168.001.050" as octal, so a zero-padded
// or shortened address silently reaches another host. Addresses here are
// exactly four decimal fields of one to three digits, each 0..255; leading
// zeros are read as the decimal they pad. Every other all-numeric form is
// refused, never handed to a resolver.
#pragma once

#include <string>

namespace tilloro::ipv4 {

// "a.b.c.d" with decimal fields, written to out without leading zeros;
// false (out unspecified) for anything else.
inline bool canonical(const std::string& text, std::string& out) {
    constexpr int kFields = 4;
    constexpr int kMaxFieldDigits = 3;
    constexpr int kMaxFieldValue = 255;
    out.clear();
    size_t i = 0;
    for (int field = 0; field < kFields; ++field) {
        if (field > 0) {
            if (i == text.size() || text[i] != '.') return false;
            ++i;
        }
        int value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (++digits > kMaxFieldDigits) return false;
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (digits == 0 || value > kMaxFieldValue) return false;
        if (field > 0) out += '.';
        out += std::to_string(value);
    }
    return i == text.size();
}

// Whether a resolver could read text as a number rather than a name:
// every dot-separated label (a final dot aside) is decimal digits or a
// hexadecimal "0x..." (octal is decimal digits with a leading 0). Such
// text that canonical() refuses is a legacy form ("127.1", "0x7f000001")
// or no address at all ("1.2.3.4.5"), and no host name either.
inline bool looksNumeric(const std::string& text) {
    std::string rest = text;
    if (!rest.empty() && rest.back() == '.') rest.pop_back();
    if (rest.empty()) return false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('.', start);
        if (end == std::string::npos) end = rest.size();
        const std::string label = rest.substr(start, end - start);
        const bool hex = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
        const std::string digits = hex ? label.substr(2) : label;
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if ((!hex && digits.empty()) || digits.find_first_not_of(allowed) != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace tilloro::ipv4
