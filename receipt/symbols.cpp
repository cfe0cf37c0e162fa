#include "symbols.h"

#include <cstring>

namespace tilloro::receipt {

namespace {

std::string le16(size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; }

bool allOf(const std::string& s, const char* allowed) {
    for (char c : s)
        if (!c || !std::strchr(allowed, c)) return false;
    return true;
}

void refuse(const BarcodeRequest& barcode, const std::string& why) {
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "barcode \"" + barcode.data + "\": " + why);
}

size_t digitRun(const std::string& s, size_t from) {
    size_t n = 0;
    while (from + n < s.size() && s[from + n] >= '0' && s[from + n] <= '9') ++n;
    return n;
}

// The GS1 check digit of digits (EAN, UPC): weights 3 and 1 from the right.
char gs1CheckDigit(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i)
        sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 ? 1 : 3);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The UPC-A digits (without check digit) a UPC-E number system and six
// digits stand for.
std::string upcEExpanded(char system, const std::string& six) {
    const char last = six[5];
    if (last <= '2') return system + six.substr(0, 2) + last + "0000" + six.substr(2, 3);
    if (last == '3') return system + six.substr(0, 3) + "00000" + six.substr(3, 2);
    if (last == '4') return system + six.substr(0, 4) + "00000" + six[4];
    return system + six.substr(0, 5) + "0000" + last;
}

// Refuses data whose last digit is not its check digit: the first digits
// (UPC-E: the UPC-A they stand for) give it.
void checkDigit(const BarcodeRequest& barcode, const std::string& checked) {
    const char expected = gs1CheckDigit(checked);
    if (barcode.data.back() != expected)
        refuse(barcode, std::string("the check digit is ") + barcode.data.back() + "; these digits take " + expected);
}

// GS ( k with cn and fn, then the parameters.
std::string symbolCommand(char cn, char fn, const std::string& parameters) {
    return std::string("\x1d\x28\x6b", 3) + le16(parameters.size() + 2) + cn + fn + parameters;
}

// Whether a control character (set A only) comes in data from i on before
// a lower-case letter (set B only): the set to start in when either fits.
bool controlComesFirst(const std::string& data, size_t i) {
    for (; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x20) return true;
        if (c >= 0x60) return false;
    }
    return false;
}

}  // namespace

void checkBarcode(const BarcodeRequest& barcode) {
    const std::string& d = barcode.data;
    const size_t n = d.size();
    const char* digits = "0123456789";
    switch (barcode.type) {
    case TL_BARCODE_UPC_A:
        if (!allOf(d, digits) || (n != 11 && n != 12)) refuse(barcode, "UPC-A takes 11 or 12 digits");
        if (n == 12) checkDigit(barcode, d.substr(0, 11));
        break;
    case TL_BARCODE_UPC_E:
        if (!allOf(d, digits) || (n != 6 && n != 7 && n != 8 && n != 11 && n != 12))
            refuse(barcode, "UPC-E takes 6, 7, 8, 11 or 12 digits");
        if (n >= 7 && d[0] != '0') refuse(barcode, "UPC-E begins with number system 0");
        if (n == 8) checkDigit(barcode, upcEExpanded(d[0], d.substr(1, 6)));
        if (n == 12) checkDigit(barcode, d.substr(0, 11));
        break;
    case TL_BARCODE_EAN13:
        if (!allOf(d, digits) || (n != 12 && n != 13)) refuse(barcode, "EAN-13 takes 12 or 13 digits");
        if (n == 13) checkDigit(barcode, d.substr(0, 12));
        break;
    case TL_BARCODE_EAN8:
        if (!allOf(d, digits) || (n != 7 && n != 8)) refuse(barcode, "EAN-8 takes 7 or 8 digits");
        if (n == 8) checkDigit(barcode, d.substr(0, 7));
        break;
    case TL_BARCODE_CODE39:
        if (n == 0 || n > 255 || !allOf(d, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%+-./"))
            refuse(barcode, "CODE39 takes 1..255 of 0-9, A-Z, space and $%+-./");
        break;
    case TL_BARCODE_ITF:
        if (n < 2 || n > 254 || n % 2 || !allOf(d, digits)) refuse(barcode, "ITF takes an even number of digits");
        break;
    case TL_BARCODE_CODABAR:
        if (n < 3 || n > 255 || !allOf(d.substr(0, 1), "ABCD") || !allOf(d.substr(n - 1), "ABCD") ||
            !allOf(d.substr(1, n - 2), "0123456789-$:/.+"))
            refuse(barcode, "CODABAR takes A-D, then 0-9 and -$:/.+, then A-D");
        break;
    case TL_BARCODE_CODE128:
        if (n == 0 || n > 200) refuse(barcode, "CODE128 takes 1..200 characters");
        for (char c : d)
            if (static_cast<unsigned char>(c) > 127) refuse(barcode, "CODE128 takes ASCII only");
        if (code128Sets(d).size() > 255) refuse(barcode, "too long for CODE128 with its code sets");
        break;
    default:
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "unknown barcode type " + std::to_string(barcode.type));
    }
    if (barcode.height < 1 || barcode.height > 255 || barcode.moduleWidth < 2 || barcode.moduleWidth > 6 || barcode.hri < 0 ||
        barcode.hri > 3)
        refuse(barcode, "height 1..255, module width 2..6 and HRI position 0..3 are taken");
}

std::string code128Sets(const std::string& ascii) {
    std::string out;
    char set = 0;
    auto use = [&](char s) {
        if (set != s) out += std::string("{") + s;
        set = s;
    };
    for (size_t i = 0; i < ascii.size();) {
        const size_t run = digitRun(ascii, i);
        // Set C packs two digits in a symbol: worth it for 4 digits at
        // either end or the whole data, 6 in the middle.
        const bool atEdge = i == 0 || i + run == ascii.size();
        if (run >= (atEdge ? 4u : 6u) || (run >= 2 && run == ascii.size())) {
            const size_t pairs = run / 2 * 2;
            // An odd run keeps its first digit in A/B when it starts the data.
            size_t from = i;
            if (run % 2 && i == 0) {
                use('B');
                out += ascii[i];
                ++from;
            }
            // In set C each byte is the value of a pair of digits (0..99),
            // as the printer reads it: "1234" goes out as 12, 34.
            use('C');
            for (size_t d = from; d < from + pairs; d += 2)
                out += static_cast<char>((ascii[d] - '0') * 10 + (ascii[d + 1] - '0'));
            i = from + pairs;
            continue;
        }
        const char c = ascii[i];
        if (static_cast<unsigned char>(c) < 0x20) use('A');
        else if (c >= 0x60) use('B');
        else if (set != 'A' && set != 'B') use(controlComesFirst(ascii, i) ? 'A' : 'B');
        out += c == '{' ? std::string("{{") : std::string(1, c);
        ++i;
    }
    return out;
}

std::string qrCommands(const std::string& data, int moduleSize, int level) {
    return symbolCommand('\x31', '\x41', std::string("\x32\x00", 2)) +          // model 2
           symbolCommand('\x31', '\x43', std::string(1, static_cast<char>(moduleSize))) +
           symbolCommand('\x31', '\x45', std::string(1, static_cast<char>(48 + level))) +
           symbolCommand('\x31', '\x50', "\x30" + data) + symbolCommand('\x31', '\x51', "\x30");
}

std::string pdf417Commands(const std::string& data, int columns, int level, int moduleWidth) {
    return symbolCommand('\x30', '\x41', std::string(1, static_cast<char>(columns))) +
           symbolCommand('\x30', '\x42', std::string(1, '\x00')) +                      // rows: automatic
           symbolCommand('\x30', '\x43', std::string(1, static_cast<char>(moduleWidth))) +
           symbolCommand('\x30', '\x44', std::string(1, '\x03')) +                      // row height: 3 modules
           symbolCommand('\x30', '\x45', std::string("\x30", 1) + static_cast<char>(48 + level)) +
           symbolCommand('\x30', '\x46', std::string(1, '\x00')) +                      // standard PDF417
           symbolCommand('\x30', '\x50', "\x30" + data) + symbolCommand('\x30', '\x51', "\x30");
}

std::string barcodeCommands(const BarcodeRequest& barcode) {
    const std::string data = barcode.type == TL_BARCODE_CODE128 ? code128Sets(barcode.data) : barcode.data;
    std::string out;
    out += std::string("\x1d\x48", 2) + static_cast<char>(barcode.hri);
    out += std::string("\x1d\x68", 2) + static_cast<char>(barcode.height);
    out += std::string("\x1d\x77", 2) + static_cast<char>(barcode.moduleWidth);
    out += std::string("\x1d\x6b", 2) + static_cast<char>(barcode.type) + static_cast<char>(data.size()) + data;
    return out;
}

}  // namespace tilloro::receipt
