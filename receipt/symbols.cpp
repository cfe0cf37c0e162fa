/*
 * Validates QR, PDF417 and barcode requests and turns them into the printer's ESC/POS commands.
 * The check functions throw BAD_ARGUMENT on the first rule broken. The command builders don't
 * repeat the range checks and narrow sizes, levels and lengths to single bytes, so a request has
 * to pass its check first. GS1 data is parsed by the same helpers for checking and for output, so
 * both see the same elements. Further functions give the data for the image encoder and the text
 * that stands for a barcode.
 */
#include "symbols.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tilloro::receipt {

namespace {

// Low byte first: 300 (0x012C) goes out as 2C 01. Only the lower 16 bits are kept.
std::string le16(size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; }

bool allOf(const std::string& s, const char* allowed) {
    // strchr also finds the terminator of allowed, so a zero byte would pass without the !c test.
    // An empty string passes, which is why callers test the length as well.
    for (char c : s)
        if (!c || !std::strchr(allowed, c)) return false;
    return true;
}

// Does not return. Callers rely on that: the code after a refusal takes the tested condition as
// met.
void refuse(const BarcodeRequest& barcode, const std::string& why) {
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "barcode \"" + barcode.data + "\": " + why);
}

// Gives 0 when from is at the end or on a character that is not a digit.
size_t digitRun(const std::string& s, size_t from) {
    size_t n = 0;
    while (from + n < s.size() && s[from + n] >= '0' && s[from + n] <= '9') ++n;
    return n;
}

// The GS1 check digit of digits (EAN, UPC): weights 3 and 1 from the right.
char gs1CheckDigit(const std::string& digits) {
    int sum = 0;
    // For 950110153000 the weighted sum is 47, so the digit is 3. The outer % 10 below turns 10
    // into 0 when the sum is already a multiple of ten. The characters must be digits, as they are
    // not tested here.
    for (size_t i = 0; i < digits.size(); ++i)
        sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 ? 1 : 3);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The UPC-A digits (without check digit) a UPC-E number system and six
// digits stand for.
std::string upcEExpanded(char system, const std::string& six) {
    // The last of the six digits tells where the zeros were left out, and each case gives 11
    // digits. With system 0, "123451" becomes 01210000345, "123453" becomes 01230000045 and
    // "123457" becomes 01234500007.
    const char last = six[5];
    if (last <= '2') return system + six.substr(0, 2) + last + "0000" + six.substr(2, 3);
    if (last == '3') return system + six.substr(0, 3) + "00000" + six.substr(3, 2);
    if (last == '4') return system + six.substr(0, 4) + "00000" + six[4];
    return system + six.substr(0, 5) + "0000" + last;
}

// Refuses data whose last digit is not its check digit: the first digits
// (UPC-E: the UPC-A they stand for) give it.
void checkDigit(const BarcodeRequest& barcode, const std::string& checked) {
    // checked must leave out the check digit itself. barcode.data must not be empty, since back()
    // is read; callers test the length first.
    const char expected = gs1CheckDigit(checked);
    if (barcode.data.back() != expected)
        refuse(barcode, std::string("the check digit is ") + barcode.data.back() + "; these digits take " + expected);
}

// GS ( k with cn and fn, then the parameters.
std::string symbolCommand(char cn, char fn, const std::string& parameters) {
    // The length counts cn and fn besides the parameters, hence the 2. The longest QR data, 7089
    // bytes plus one parameter byte, gives 7092, or B4 1B, well within the two length bytes.
    return std::string("\x1d\x28\x6b", 3) + le16(parameters.size() + 2) + cn + fn + parameters;
}

// Whether a control character (set A only) comes in data from i on before
// a lower-case letter (set B only): the set to start in when either fits.
bool controlComesFirst(const std::string& data, size_t i) {
    // Characters from 0x20 to 0x5F are in both sets and decide nothing, so the scan passes over
    // them. If nothing decides, the answer is false and the caller starts in set B.
    for (; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x20) return true;
        if (c >= 0x60) return false;
    }
    return false;
}


// The element strings of GS1 data written as it is printed beside the
// bars, "(01)09501101530003(10)AB-123": each AI (2 to 4 digits) with its
// value.
struct Gs1Element {
    std::string ai, value;
};

// Walks the data one element at a time, with i on an opening parenthesis at the start of each
// pass. For "(01)09501101530003(10)AB-123" the first pass takes AI 01 and the 14 characters from 4
// on, then moves i to 18; the second takes AI 10 and "AB-123" and ends at 28.
std::vector<Gs1Element> gs1Elements(const BarcodeRequest& barcode) {
    const std::string& d = barcode.data;
    std::vector<Gs1Element> elements;
    for (size_t i = 0; i < d.size();) {
        const size_t close = d.find(')', i);
        if (d[i] != '(' || close == std::string::npos)
            refuse(barcode, "GS1 data is element strings, each AI in parentheses: (01)09501101530003(10)AB1");
        Gs1Element e{d.substr(i + 1, close - i - 1), {}};
        if (e.ai.size() < 2 || e.ai.size() > 4 || !allOf(e.ai, "0123456789"))
            refuse(barcode, "a GS1 application identifier is 2 to 4 digits");
        // Without another parenthesis find gives npos, and min turns that into the end of the
        // data. As the value stops at the next '(', it can't contain one; a stray ')' is refused
        // below.
        const size_t next = std::min(d.find('(', close), d.size());
        e.value = d.substr(close + 1, next - close - 1);
        if (e.value.empty() || e.value.size() > 90) refuse(barcode, "the value of AI (" + e.ai + ") is 1..90 characters");
        for (char c : e.value)
            if (c < 0x21 || c > 0x7E || c == ')')
                refuse(barcode, "the value of AI (" + e.ai + ") has a character GS1 does not take");
        if ((e.ai == "01" || e.ai == "02") && (e.value.size() != 14 || !allOf(e.value, "0123456789")))
            refuse(barcode, "AI (" + e.ai + ") takes a GTIN of 14 digits");
        if (e.ai == "00" && (e.value.size() != 18 || !allOf(e.value, "0123456789")))
            refuse(barcode, "AI (00) takes an SSCC of 18 digits");
        // By now the value is known to be 14 or 18 digits, which gs1CheckDigit and the substr
        // need.
        if (e.ai == "00" || e.ai == "01" || e.ai == "02") {
            const char expected = gs1CheckDigit(e.value.substr(0, e.value.size() - 1));
            if (e.value.back() != expected)
                refuse(barcode, "the check digit of AI (" + e.ai + ") is " + e.value.back() + "; these digits take " +
                                    expected);
        }
        elements.push_back(std::move(e));
        i = next;
    }
    // Reached without elements only when the data is empty, since any other data either adds one
    // or is refused in the loop.
    if (elements.empty()) refuse(barcode, "GS1 data has at least one element string");
    return elements;
}

// AIs whose first two digits give the length of the value (the GS1 table
// of predefined lengths): no separator follows them.
bool predefinedLength(const std::string& ai) {
    static const char* const kFixed[] = {"00", "01", "02", "03", "04", "11", "12", "13", "14", "15", "16",
                                         "17", "18", "19", "20", "31", "32", "33", "34", "35", "36", "41"};
    // Only the first two digits are compared, so a four-digit AI such as 3103 matches "31". AI 10
    // is not in the table, so its value needs a separator when another element follows.
    for (const char* fixed : kFixed)
        if (ai.compare(0, 2, fixed) == 0) return true;
    return false;
}

// A DataBar omnidirectional or limited GTIN: 13 digits, or 14 with the
// check digit (checked, then left to the symbol).
std::string dataBarDigits(const BarcodeRequest& barcode) {
    const std::string& d = barcode.data;
    if (!allOf(d, "0123456789") || (d.size() != 13 && d.size() != 14))
        refuse(barcode, "GS1 DataBar takes a GTIN of 13 digits, or 14 with its check digit");
    // The 14th digit is tested and then dropped, so both accepted forms return the same 13 digits.
    if (d.size() == 14) checkDigit(barcode, d.substr(0, 13));
    if (barcode.type == TL_BARCODE_DATABAR_LIMITED && d[0] != '0' && d[0] != '1')
        refuse(barcode, "GS1 DataBar limited takes a GTIN starting 0 or 1");
    return d.substr(0, 13);
}

// The GS1 data as the printer takes it after GS k: the AIs in parentheses
// (they give the printed text), FNC1 ({1) after a value of no predefined
// length that another element follows; DataBar omnidirectional and
// limited take the 13 digits of the GTIN.
std::string gs1PrinterData(const BarcodeRequest& barcode) {
    if (barcode.type == TL_BARCODE_DATABAR || barcode.type == TL_BARCODE_DATABAR_LIMITED)
        return dataBarDigits(barcode);
    const std::vector<Gs1Element> elements = gs1Elements(barcode);
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        out += "(" + elements[i].ai + ")" + elements[i].value;
        // "(10)AB-123(21)7" becomes "(10)AB-123{1(21)7". The last element gets no separator, as
        // the end of the data closes it.
        if (i + 1 < elements.size() && !predefinedLength(elements[i].ai)) out += "{1";
    }
    return out;
}

}  // namespace

// Returns normally only if the request can be sent. The type's own rules come first, then the
// height, module width and HRI limits shared by all types.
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
        // Six digits are the bare UPC-E number, seven add the number system in front and eight a
        // check digit behind. Eleven or twelve digits are a UPC-A number.
        if (!allOf(d, digits) || (n != 6 && n != 7 && n != 8 && n != 11 && n != 12))
            refuse(barcode, "UPC-E takes 6, 7, 8, 11 or 12 digits");
        if (n >= 7 && d[0] != '0') refuse(barcode, "UPC-E begins with number system 0");
        // The check digit belongs to the expanded number: "01234531" expands to 01230000045, whose
        // check digit is 1, so it passes.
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
        // 255 is the most that fits the single length byte barcodeCommands writes.
        if (n == 0 || n > 255 || !allOf(d, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%+-./"))
            refuse(barcode, "CODE39 takes 1..255 of 0-9, A-Z, space and $%+-./");
        break;
    case TL_BARCODE_ITF:
        // ITF encodes digits in pairs, so the count must be even, and 254 is the largest even
        // number the length byte holds.
        if (n < 2 || n > 254 || n % 2 || !allOf(d, digits)) refuse(barcode, "ITF takes an even number of digits");
        break;
    case TL_BARCODE_CODABAR:
        // The length is tested first because the substr calls after it need at least three
        // characters: start, one between, and stop.
        if (n < 3 || n > 255 || !allOf(d.substr(0, 1), "ABCD") || !allOf(d.substr(n - 1), "ABCD") ||
            !allOf(d.substr(1, n - 2), "0123456789-$:/.+"))
            refuse(barcode, "CODABAR takes A-D, then 0-9 and -$:/.+, then A-D");
        break;
    case TL_BARCODE_CODE93:
        if (n == 0 || n > 255) refuse(barcode, "CODE93 takes 1..255 characters");
        for (char c : d)
            if (static_cast<unsigned char>(c) > 127) refuse(barcode, "CODE93 takes ASCII only");
        break;
    case TL_BARCODE_GS1_128:
    case TL_BARCODE_DATABAR:
    case TL_BARCODE_DATABAR_LIMITED:
    case TL_BARCODE_DATABAR_EXPANDED:
        // The call is made for its checks as much as for the length: it throws on malformed
        // elements and wrong check digits. The length counted includes the separators it adds.
        if (gs1PrinterData(barcode).size() > 255) refuse(barcode, "too long for GS1 data");
        break;
    case TL_BARCODE_CODE128:
        if (n == 0 || n > 200) refuse(barcode, "CODE128 takes 1..200 characters");
        for (char c : d)
            if (static_cast<unsigned char>(c) > 127) refuse(barcode, "CODE128 takes ASCII only");
        // The encoded form can be longer than the data, so it needs a limit of its own: 200
        // opening braces become 402 bytes, the set selection and two for each brace.
        if (code128Sets(d).size() > 255) refuse(barcode, "too long for CODE128 with its code sets");
        break;
    default:
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "unknown barcode type " + std::to_string(barcode.type));
    }
    if (barcode.height < 1 || barcode.height > 255 || barcode.moduleWidth < 2 || barcode.moduleWidth > 6 || barcode.hri < 0 ||
        barcode.hri > 3)
        refuse(barcode, "height 1..255, module width 2..6 and HRI position 0..3 are taken");
}

// Splits the data greedily into runs for sets A, B and C, writing {A, {B or {C at each change.
// "AB1234" becomes {BAB{C followed by the bytes 12 and 34. Expects ASCII, which checkBarcode tests
// before its own call.
std::string code128Sets(const std::string& ascii) {
    std::string out;
    char set = 0;
    // set starts as 0, which matches no code set, so the first character always brings a set
    // selection with it, as the printer needs one at the start.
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
            // Rounds an odd run down to whole pairs. In "A12345" set C takes 12 and 34, and the 5
            // left over goes through the loop again and returns to set B. When the run starts the
            // data, its first digit is split off instead: "123" becomes {B1{C and the byte 23.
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
        // Other characters fit A and B alike, so the current set is kept if it is one of these,
        // which saves a change.
        if (static_cast<unsigned char>(c) < 0x20) use('A');
        else if (c >= 0x60) use('B');
        else if (set != 'A' && set != 'B') use(controlComesFirst(ascii, i) ? 'A' : 'B');
        // A brace introduces a set selection, so a literal one is doubled. Set C output needs no
        // such care: its bytes end at 99, below the brace's 123.
        out += c == '{' ? std::string("{{") : std::string(1, c);
        ++i;
    }
    return out;
}

void checkQr(const QrRequest& qr) {
    auto refuseQr = [](const std::string& why) { throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, why); };
    if (qr.model != TL_QR_MODEL_1 && qr.model != TL_QR_MODEL_2 && qr.model != TL_QR_MICRO)
        refuseQr("QR model " + std::to_string(qr.model) + " is none of 1, 2 and 3 (micro QR)");
    // These are the digit capacities of the largest symbols at the lowest correction level. Other
    // content or a higher level holds less, so data that passes here can still be too long for a
    // symbol.
    const size_t most = qr.model == TL_QR_MICRO ? 35 : qr.model == TL_QR_MODEL_1 ? 1167 : 7089;
    if (qr.data.empty() || qr.data.size() > most)
        refuseQr("QR data length " + std::to_string(qr.data.size()) + " is out of range 1.." + std::to_string(most));
    if (qr.moduleSize < 1 || qr.moduleSize > 16)
        refuseQr("QR module size " + std::to_string(qr.moduleSize) + " is out of range 1..16");
    if (qr.level < 0 || qr.level > (qr.model == TL_QR_MICRO ? 2 : 3))
        refuseQr("QR error correction level " + std::to_string(qr.level) + " is out of range 0.." +
                 (qr.model == TL_QR_MICRO ? "2 (micro QR has no level H)" : "3"));
}

void checkPdf417(const Pdf417Request& pdf) {
    auto range = [](const char* what, int value, int low, int high) {
        if (value < low || value > high)
            throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("PDF417 ") + what + " " +
                                                                 std::to_string(value) + " is out of range " +
                                                                 std::to_string(low) + ".." + std::to_string(high));
    };
    // The size is capped before the cast to int, so a huge length can't wrap round into the
    // accepted range; the message then shows 99999.
    range("data length", static_cast<int>(std::min<size_t>(pdf.data.size(), 99999)), 1, 1800);
    range("columns", pdf.columns, 0, 30);
    // 0 leaves the number of rows to the printer, so it skips the range, whose lowest real value
    // is 3. Columns have the 0 within their range.
    if (pdf.rows != 0) range("rows", pdf.rows, 3, 90);
    range("error correction level", pdf.level, 0, 8);
    range("module width", pdf.moduleWidth, 2, 8);
    range("row height", pdf.rowHeight, 2, 8);
}

// The settings go first, then the data is stored, and the last command prints what was stored with
// them, so the order matters. Model and level are sent as ASCII digits, the module size as a plain
// number: level 3 goes out as 0x33, size 3 as 0x03.
std::string qrCommands(const QrRequest& qr) {
    return symbolCommand('\x31', '\x41', std::string(1, static_cast<char>('0' + qr.model)) + '\0') +
           symbolCommand('\x31', '\x43', std::string(1, static_cast<char>(qr.moduleSize))) +
           symbolCommand('\x31', '\x45', std::string(1, static_cast<char>(48 + qr.level))) +
           symbolCommand('\x31', '\x50', "\x30" + qr.data) + symbolCommand('\x31', '\x51', "\x30");
}

// Same order as for QR codes: settings, store, print. Columns and rows may be 0, so these
// parameters are built with an explicit count of one; a C string would end at the zero byte.
std::string pdf417Commands(const Pdf417Request& pdf) {
    return symbolCommand('\x30', '\x41', std::string(1, static_cast<char>(pdf.columns))) +
           symbolCommand('\x30', '\x42', std::string(1, static_cast<char>(pdf.rows))) +
           symbolCommand('\x30', '\x43', std::string(1, static_cast<char>(pdf.moduleWidth))) +
           symbolCommand('\x30', '\x44', std::string(1, static_cast<char>(pdf.rowHeight))) +
           symbolCommand('\x30', '\x45', std::string("\x30", 1) + static_cast<char>(48 + pdf.level)) +
           symbolCommand('\x30', '\x46', std::string(1, '\x00')) +                      // standard PDF417
           symbolCommand('\x30', '\x50', "\x30" + pdf.data) + symbolCommand('\x30', '\x51', "\x30");
}

// The two DataBar types that carry a bare GTIN are cut to 13 digits. The other GS1 types keep
// their parentheses and don't get the {1 separators, which are meant for the printer.
std::string barcodeEncoderData(const BarcodeRequest& barcode) {
    if (barcode.type == TL_BARCODE_DATABAR || barcode.type == TL_BARCODE_DATABAR_LIMITED)
        return dataBarDigits(barcode);
    return barcode.data;
}

std::string barcodeText(const BarcodeRequest& barcode) {
    if (barcode.type != TL_BARCODE_DATABAR && barcode.type != TL_BARCODE_DATABAR_LIMITED) return barcode.data;
    // The check digit is computed again even if it was given, so 13 and 14 digits yield the same
    // text: 0950110153000 becomes (01)09501101530003.
    const std::string digits = dataBarDigits(barcode);
    return "(01)" + digits + gs1CheckDigit(digits);
}

// The plural wording completes error messages of the form "the printer draws no ...".
const char* qrKind(int model) { return model == TL_QR_MICRO ? "micro QR codes" : "QR codes"; }

const char* barcodeKind(int type) {
    return type == TL_BARCODE_CODE93 ? "CODE93 barcodes" : isGs1Barcode(type) ? "GS1 barcodes" : "barcodes";
}

bool isGs1Barcode(int type) {
    return type == TL_BARCODE_GS1_128 || type == TL_BARCODE_DATABAR || type == TL_BARCODE_DATABAR_LIMITED ||
           type == TL_BARCODE_DATABAR_EXPANDED;
}

// HRI position, height and module width are printer settings that GS k uses when it prints, so
// they have to come before it.
std::string barcodeCommands(const BarcodeRequest& barcode) {
    const std::string data = barcode.type == TL_BARCODE_CODE128 ? code128Sets(barcode.data)
                             : isGs1Barcode(barcode.type)        ? gs1PrinterData(barcode)
                                                                 : barcode.data;
    std::string out;
    out += std::string("\x1d\x48", 2) + static_cast<char>(barcode.hri);
    out += std::string("\x1d\x68", 2) + static_cast<char>(barcode.height);
    out += std::string("\x1d\x77", 2) + static_cast<char>(barcode.moduleWidth);
    // The length byte tells the printer where the data ends, so the data may contain zeros, as set
    // C does for the pair "00". It holds up to 255, a limit checkBarcode enforces on the encoded
    // data.
    out += std::string("\x1d\x6b", 2) + static_cast<char>(barcode.type) + static_cast<char>(data.size()) + data;
    return out;
}

}  // namespace tilloro::receipt
