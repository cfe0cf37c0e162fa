#include "code_pages.h"

#include <iconv.h>

#include <cstring>
#include <vector>

namespace tilloro::render {

namespace {

struct PageName {
    int number;
    const char* name;
    const char* iconvName;  // nullptr: glibc has no converter for it
};

// The ESC t table. PC853 (Turkish with Maltese), PC720 (Arabic DOS) and
// PC1098 (Farsi) have no converter in glibc: their upper halves are noted
// and drawn as marked boxes rather than typed in here.
constexpr PageName kPages[] = {
    {0, "PC437", "IBM437"},        {1, "Katakana", nullptr},      {2, "PC850", "IBM850"},
    {3, "PC860", "IBM860"},        {4, "PC863", "IBM863"},        {5, "PC865", "IBM865"},
    {11, "PC851", "IBM851"},       {12, "PC853", nullptr},        {13, "PC857", "IBM857"},
    {14, "PC737", "CP737"},        {15, "ISO 8859-7", "ISO-8859-7"}, {16, "WPC1252", "CP1252"},
    {17, "PC866", "IBM866"},       {18, "PC852", "IBM852"},       {19, "PC858", "IBM858"},
    {20, "Thai Character Code 42", "TIS-620"}, {21, "Thai Character Code 11", "TIS-620"},
    {22, "Thai Character Code 13", "TIS-620"}, {23, "Thai Character Code 14", "TIS-620"},
    {24, "Thai Character Code 16", "TIS-620"}, {25, "Thai Character Code 17", "TIS-620"},
    {26, "Thai Character Code 18", "TIS-620"}, {30, "TCVN-3", "TCVN"},
    {31, "TCVN-3 (capitals)", "TCVN"},
    {32, "PC720", nullptr},        {33, "WPC775", "CP775"},       {34, "PC855", "IBM855"},
    {35, "PC861", "IBM861"},       {36, "PC862", "IBM862"},       {37, "PC864", "IBM864"},
    {38, "PC869", "IBM869"},       {39, "ISO 8859-2", "ISO-8859-2"}, {40, "ISO 8859-15", "ISO-8859-15"},
    {41, "PC1098", nullptr},       {42, "PC774", "CP774"},        {43, "PC772", "CP772"},
    {44, "PC1125", "CP1125"},      {45, "WPC1250", "CP1250"},     {46, "WPC1251", "CP1251"},
    {47, "WPC1253", "CP1253"},     {48, "WPC1254", "CP1254"},     {49, "WPC1255", "CP1255"},
    {50, "WPC1256", "CP1256"},     {51, "WPC1257", "CP1257"},     {52, "WPC1258", "CP1258"},
    {53, "KZ-1048", "RK1048"},
};

// Page 1: the block and box-drawing characters encoders use for rules and
// tables at 0x80..0x9F, half-width katakana at 0xA1..0xDF.
constexpr char32_t kKatakanaGraphics[32] = {
    0x2581, 0x2582, 0x2583, 0x2584, 0x2585, 0x2586, 0x2587, 0x2588,
    0x258F, 0x258E, 0x258D, 0x258C, 0x258B, 0x258A, 0x2589, 0x253C,
    0x2534, 0x252C, 0x2524, 0x251C, 0x2594, 0x2500, 0x2502, 0x2595,
    0x250C, 0x2510, 0x2514, 0x2518, 0x256D, 0x256E, 0x2570, 0x256F,
};

// One byte through iconv to a character; 0 when the page has none for it.
// The converter is reset around each byte, so that stateful pages
// (WPC1258 holds back a letter for a combining mark) hand it out at once.
char32_t convertByte(iconv_t cd, unsigned char byte) {
    char in[1] = {static_cast<char>(byte)};
    char32_t out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return 0;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    return outLeft < sizeof out ? out[0] : 0;
}

// TCVN-3 (VN3) is the part of glibc's TCVN (VN1) that is its upper half
// without the capitals VN1 fits in where VN3 leaves room, and without its
// tone marks of their own (0xB0..0xB4).
bool inTcvn3(unsigned char byte) {
    static constexpr unsigned char kVn1Only[] = {0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xBA, 0xBF, 0xC0, 0xC1,
                                                 0xC2, 0xC3, 0xC4, 0xC5, 0xCD, 0xD9, 0xDA, 0xDB, 0xE0, 0xF0, 0xFF};
    if (byte < 0xA1) return false;
    for (unsigned char b : kVn1Only)
        if (b == byte) return false;
    return true;
}

// The capital of a small Vietnamese letter of TCVN-3.
char32_t vietnameseCapital(char32_t c) {
    if (c >= 0x1EA0 && c <= 0x1EF9) return c & ~char32_t{1};  // Latin Extended Additional: capital, small
    if (c >= 0xE0 && c <= 0xFD) return c - 0x20;               // Latin-1
    switch (c) {
    case 0x103: case 0x111: case 0x129: case 0x169: case 0x1A1: return c - 1;
    case 0x1B0: return 0x1AF;
    default: return c;
    }
}

CodePageTable makeTable(const PageName& page) {
    CodePageTable table{page.number, page.name, false, {}};
    if (page.number == 1) {
        table.known = true;
        for (int b = 0; b < 32; ++b) table.high[b] = kKatakanaGraphics[b];
        for (int b = 0xA1; b <= 0xDF; ++b) table.high[b - 0x80] = 0xFF61 + (b - 0xA1);
        return table;
    }
    if (!page.iconvName) return table;
    iconv_t cd = iconv_open("UTF-32LE", page.iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) return table;
    table.known = true;
    for (int b = 0x80; b <= 0xFF; ++b) table.high[b - 0x80] = convertByte(cd, static_cast<unsigned char>(b));
    iconv_close(cd);
    if (page.number == 30 || page.number == 31) {  // TCVN-3: page 31 the capitals
        for (int b = 0x80; b <= 0xFF; ++b) {
            char32_t& c = table.high[b - 0x80];
            if (!inTcvn3(static_cast<unsigned char>(b))) c = 0;
            else if (page.number == 31) c = vietnameseCapital(c);
        }
    }
    // The euro sign took PC857's empty 0xD5 in the printers' table.
    if (page.number == 13 && table.high[0xD5 - 0x80] == 0) table.high[0xD5 - 0x80] = 0x20AC;
    return table;
}

const std::vector<CodePageTable>& tables() {
    static const std::vector<CodePageTable> all = [] {
        std::vector<CodePageTable> t;
        for (const PageName& page : kPages) t.push_back(makeTable(page));
        return t;
    }();
    return all;
}

// ESC R: what the twelve national positions stand for in each set.
constexpr unsigned char kNationalPositions[12] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D,
                                                  0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr char32_t kNationalSets[][12] = {
    {'#', '$', '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~'},              // 0 USA
    {'#', '$', 0xE0, 0xB0, 0xE7, 0xA7, '^', '`', 0xE9, 0xF9, 0xE8, 0xA8},       // 1 France
    {'#', '$', 0xA7, 0xC4, 0xD6, 0xDC, '^', '`', 0xE4, 0xF6, 0xFC, 0xDF},       // 2 Germany
    {0xA3, '$', '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~'},             // 3 UK
    {'#', '$', '@', 0xC6, 0xD8, 0xC5, '^', '`', 0xE6, 0xF8, 0xE5, '~'},         // 4 Denmark I
    {'#', 0xA4, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},    // 5 Sweden
    {'#', '$', '@', 0xB0, '\\', 0xE9, '^', 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},       // 6 Italy
    {0x20A7, '$', '@', 0xA1, 0xD1, 0xBF, '^', '`', 0xA8, 0xF1, '}', '~'},       // 7 Spain I
    {'#', '$', '@', '[', 0xA5, ']', '^', '`', '{', '|', '}', '~'},              // 8 Japan
    {'#', 0xA4, 0xC9, 0xC6, 0xD8, 0xC5, 0xDC, 0xE9, 0xE6, 0xF8, 0xE5, 0xFC},    // 9 Norway
    {'#', '$', 0xC9, 0xC6, 0xD8, 0xC5, 0xDC, 0xE9, 0xE6, 0xF8, 0xE5, 0xFC},     // 10 Denmark II
    {'#', '$', 0xE1, 0xA1, 0xD1, 0xBF, 0xE9, '`', 0xED, 0xF1, 0xF3, 0xFA},      // 11 Spain II
    {'#', '$', 0xE1, 0xA1, 0xD1, 0xBF, 0xE9, 0xFC, 0xED, 0xF1, 0xF3, 0xFA},     // 12 Latin America
    {'#', '$', '@', '[', 0x20A9, ']', '^', '`', '{', '|', '}', '~'},            // 13 Korea
    {'#', '$', 0x17D, 0x160, 0x110, 0x106, 0x10C, 0x17E, 0x161, 0x111, 0x107, 0x10D},  // 14 Slovenia/Croatia
    {'#', 0xA5, '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~'},             // 15 China
};
constexpr int kNationalSetCount = sizeof kNationalSets / sizeof kNationalSets[0];

}  // namespace

const CodePageTable* codePageTable(int n) {
    for (const CodePageTable& table : tables()) {
        if (table.number == n) return &table;
    }
    return nullptr;
}

bool characterSetKnown(int n) { return n >= 0 && n < kNationalSetCount; }

char32_t toUnicode(const CodePageTable& page, int characterSet, unsigned char byte) {
    if (byte >= 0x80) return page.high[byte - 0x80];
    if (byte == 0x7F) return 0x2302;
    if (characterSetKnown(characterSet)) {
        for (int i = 0; i < 12; ++i) {
            if (kNationalPositions[i] == byte) return kNationalSets[characterSet][i];
        }
    }
    return byte;
}

std::size_t doubleByteLength(DoubleByte encoding, unsigned char lead, int second) {
    switch (encoding) {
    case DoubleByte::Jis:  // every pair of printable bytes is one character
        return lead >= 0x21 && lead <= 0x7E ? 2 : 1;
    case DoubleByte::ShiftJis:
    case DoubleByte::ShiftJis2004:
        return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case DoubleByte::Gb18030:
        if (lead < 0x81 || lead == 0xFF) return 1;
        return second >= 0x30 && second <= 0x39 ? 4 : 2;
    case DoubleByte::Big5: return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    case DoubleByte::KsC5601: return lead >= 0xA1 && lead <= 0xFE ? 2 : 1;
    }
    return 1;
}

char32_t decodeDoubleByte(DoubleByte encoding, const unsigned char* bytes, std::size_t n) {
    const char* names[] = {"CP932", "EUC-JP", "SHIFT_JISX0213", "GB18030", "BIG5", "EUC-KR"};
    char in[4] = {};
    std::memcpy(in, bytes, n < 4 ? n : 4);
    if (encoding == DoubleByte::Jis) {  // JIS X 0208 is EUC-JP without the high bits
        in[0] = static_cast<char>(in[0] | 0x80);
        in[1] = static_cast<char>(in[1] | 0x80);
    }
    iconv_t cd = iconv_open("UTF-32LE", names[static_cast<int>(encoding)]);
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char32_t out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = n < 4 ? n : 4, outLeft = sizeof out;
    const bool failed = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1);
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    return failed || inLeft != 0 || outLeft == sizeof out ? 0 : out[0];
}

}  // namespace tilloro::render
