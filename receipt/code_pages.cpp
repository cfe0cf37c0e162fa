#include "code_pages.h"

#include <map>
#include <mutex>

namespace tilloro::receipt {

namespace {

// The standard ESC t numbering. The Katakana page is the single-byte half
// of Shift JIS (0xA1..0xDF), which is what the converters offer for it.
// The Thai character codes are taken as TIS-620 (the converters' Thai
// page), their Thai letters only; TCVN-3 (Vietnamese) has no converter
// that is it (glibc's TCVN is its fuller sibling VN1): its table is below.
constexpr CodePageName kPages[] = {
    {0, "PC437", "CP437", 437},          {1, "Katakana", "SHIFT_JIS", 932},
    {2, "PC850", "CP850", 850},          {3, "PC860", "CP860", 860},
    {4, "PC863", "CP863", 863},          {5, "PC865", "CP865", 865},
    {11, "PC851", "CP851", 0},           {12, "PC853", nullptr, 0},
    {13, "PC857", "CP857", 857},         {14, "PC737", "CP737", 737},
    {15, "ISO 8859-7", "ISO-8859-7", 28597}, {16, "WPC1252", "CP1252", 1252},
    {17, "PC866", "CP866", 866},         {18, "PC852", "CP852", 852},
    {19, "PC858", "CP858", 858},         {20, "Thai 42", "TIS-620", 874},
    {21, "Thai 11", "TIS-620", 874},     {22, "Thai 13", "TIS-620", 874},
    {23, "Thai 14", "TIS-620", 874},     {24, "Thai 16", "TIS-620", 874},
    {25, "Thai 17", "TIS-620", 874},     {26, "Thai 18", "TIS-620", 874},
    {30, "TCVN-3", nullptr, 0},          {31, "TCVN-3 capitals", nullptr, 0},
    {32, "PC720", nullptr, 720},
    {33, "WPC775", "CP775", 775},        {34, "PC855", "CP855", 855},
    {35, "PC861", "CP861", 861},         {36, "PC862", "CP862", 862},
    {37, "PC864", "CP864", 864},         {38, "PC869", "CP869", 869},
    {39, "ISO 8859-2", "ISO-8859-2", 28592}, {40, "ISO 8859-15", "ISO-8859-15", 28605},
    {41, "PC1098", nullptr, 0},          {42, "PC774", "CP774", 0},
    {43, "PC772", "CP772", 0},           {44, "PC1125", "CP1125", 0},
    {45, "WPC1250", "CP1250", 1250},     {46, "WPC1251", "CP1251", 1251},
    {47, "WPC1253", "CP1253", 1253},     {48, "WPC1254", "CP1254", 1254},
    {49, "WPC1255", "CP1255", 1255},     {50, "WPC1256", "CP1256", 1256},
    {51, "WPC1257", "CP1257", 1257},     {52, "WPC1258", "CP1258", 1258},
    {53, "KZ-1048", "RK1048", 0},
};

// TCVN-3 (TCVN 5712:1993 VN3): the seven letters of their own in capitals
// and small, and the small letters with tone marks, in page 30; page 31
// has the capitals in the same places. Page 31's small letters a..z are
// left out: a printer may print them as capitals too, as the fonts of
// that page do. The other places of either page are not used.
struct VietnameseLetter {
    unsigned char byte;
    char32_t small, capital;  // capital 0: page 31 has none there
};
constexpr VietnameseLetter kTcvn3[] = {
    {0xA1, 0x0102, 0x0102}, {0xA2, 0x00C2, 0x00C2}, {0xA3, 0x00CA, 0x00CA}, {0xA4, 0x00D4, 0x00D4},
    {0xA5, 0x01A0, 0x01A0}, {0xA6, 0x01AF, 0x01AF}, {0xA7, 0x0110, 0x0110}, {0xA8, 0x0103, 0x0000},
    {0xA9, 0x00E2, 0x0000}, {0xAA, 0x00EA, 0x0000}, {0xAB, 0x00F4, 0x0000}, {0xAC, 0x01A1, 0x0000},
    {0xAD, 0x01B0, 0x0000}, {0xAE, 0x0111, 0x0000}, {0xB5, 0x00E0, 0x00C0}, {0xB6, 0x1EA3, 0x1EA2},
    {0xB7, 0x00E3, 0x00C3}, {0xB8, 0x00E1, 0x00C1}, {0xB9, 0x1EA1, 0x1EA0}, {0xBB, 0x1EB1, 0x1EB0},
    {0xBC, 0x1EB3, 0x1EB2}, {0xBD, 0x1EB5, 0x1EB4}, {0xBE, 0x1EAF, 0x1EAE}, {0xC6, 0x1EB7, 0x1EB6},
    {0xC7, 0x1EA7, 0x1EA6}, {0xC8, 0x1EA9, 0x1EA8}, {0xC9, 0x1EAB, 0x1EAA}, {0xCA, 0x1EA5, 0x1EA4},
    {0xCB, 0x1EAD, 0x1EAC}, {0xCC, 0x00E8, 0x00C8}, {0xCE, 0x1EBB, 0x1EBA}, {0xCF, 0x1EBD, 0x1EBC},
    {0xD0, 0x00E9, 0x00C9}, {0xD1, 0x1EB9, 0x1EB8}, {0xD2, 0x1EC1, 0x1EC0}, {0xD3, 0x1EC3, 0x1EC2},
    {0xD4, 0x1EC5, 0x1EC4}, {0xD5, 0x1EBF, 0x1EBE}, {0xD6, 0x1EC7, 0x1EC6}, {0xD7, 0x00EC, 0x00CC},
    {0xD8, 0x1EC9, 0x1EC8}, {0xDC, 0x0129, 0x0128}, {0xDD, 0x00ED, 0x00CD}, {0xDE, 0x1ECB, 0x1ECA},
    {0xDF, 0x00F2, 0x00D2}, {0xE1, 0x1ECF, 0x1ECE}, {0xE2, 0x00F5, 0x00D5}, {0xE3, 0x00F3, 0x00D3},
    {0xE4, 0x1ECD, 0x1ECC}, {0xE5, 0x1ED3, 0x1ED2}, {0xE6, 0x1ED5, 0x1ED4}, {0xE7, 0x1ED7, 0x1ED6},
    {0xE8, 0x1ED1, 0x1ED0}, {0xE9, 0x1ED9, 0x1ED8}, {0xEA, 0x1EDD, 0x1EDC}, {0xEB, 0x1EDF, 0x1EDE},
    {0xEC, 0x1EE1, 0x1EE0}, {0xED, 0x1EDB, 0x1EDA}, {0xEE, 0x1EE3, 0x1EE2}, {0xEF, 0x00F9, 0x00D9},
    {0xF1, 0x1EE7, 0x1EE6}, {0xF2, 0x0169, 0x0168}, {0xF3, 0x00FA, 0x00DA}, {0xF4, 0x1EE5, 0x1EE4},
    {0xF5, 0x1EEB, 0x1EEA}, {0xF6, 0x1EED, 0x1EEC}, {0xF7, 0x1EEF, 0x1EEE}, {0xF8, 0x1EE9, 0x1EE8},
    {0xF9, 0x1EF1, 0x1EF0}, {0xFA, 0x1EF3, 0x1EF2}, {0xFB, 0x1EF7, 0x1EF6}, {0xFC, 0x1EF9, 0x1EF8},
    {0xFD, 0x00FD, 0x00DD}, {0xFE, 0x1EF5, 0x1EF4}
};

// The pages no converter has right, filled from the tables above; false
// for the others.
bool ownTable(int escT, PageTable& table) {
    if (escT != 30 && escT != 31) return false;
    for (const VietnameseLetter& letter : kTcvn3) {
        const char32_t c = escT == 30 ? letter.small : letter.byte < 0xA8 ? letter.small : letter.capital;
        table[letter.byte] = c;
    }
    if (escT == 31)
        for (char32_t c = U'a'; c <= U'z'; ++c) table[c] = 0;
    return true;
}

// What the converters give for a page, mended where the printers differ:
// the Thai pages have the Thai letters alone (Windows' 874 adds the euro
// and quotes in 0x80..0x9F), and PC857 has the euro at 0xD5, as printers'
// PC857 does (the converters' older table leaves 0xD5 empty).
void mend(int escT, PageTable& table) {
    if (escT >= 20 && escT <= 26)
        for (size_t b = 0x80; b < 0x100; ++b)
            if (table[b] < 0x0E01 || table[b] > 0x0E5B) table[b] = 0;
    if (escT == 13 && table[0xD5] == 0) table[0xD5] = 0x20AC;
}

// The system's converter asked once per page and process: a receipt is
// made often, the pages never change.
bool cachedHighHalf(const CodePageName& page, PageTable& table) {
    static std::mutex mutex;
    static std::map<int, std::pair<bool, PageTable>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(page.escT);
    if (found == loaded.end()) {
        std::pair<bool, PageTable> entry{false, table};
        entry.first = loadHighHalf(page, entry.second);
        found = loaded.emplace(page.escT, entry).first;
    }
    table = found->second.second;
    return found->second.first;
}

}  // namespace

const CodePageName* codePageNamed(int n) {
    for (const CodePageName& page : kPages)
        if (page.escT == n) return &page;
    return nullptr;
}

PageChooser::PageChooser(const std::vector<int>& escTNumbers, std::vector<std::string>& notes) {
    for (int n : escTNumbers) {
        const CodePageName* name = codePageNamed(n);
        if (!name) continue;  // profiles are checked when they are read
        Page page{n, {}};
        // Printable ASCII is the same in every page but Katakana's 0x5C
        // (yen) and 0x7E (overline), which the converter fills in.
        for (char32_t c = 0x20; c < 0x7F; ++c) page.table[c] = c;
        if (!ownTable(n, page.table) && !cachedHighHalf(*name, page.table)) {
            notes.push_back(std::string("code page ") + std::to_string(n) + " (" + name->label +
                            ") is not available on this system; it is not used");
            continue;
        }
        mend(n, page.table);
        pages_.push_back(page);
    }
}

bool PageChooser::lookUp(const Page& page, char32_t c, unsigned char& byte) {
    if (c >= 0x20 && c < 0x7F && page.table[c] == c) {
        byte = static_cast<unsigned char>(c);
        return true;
    }
    for (int b = 0x80; b < 0x100; ++b) {
        if (page.table[static_cast<size_t>(b)] == c) {
            byte = static_cast<unsigned char>(b);
            return true;
        }
    }
    return false;
}

bool PageChooser::find(char32_t c, int currentPage, int& page, unsigned char& byte) const {
    for (const Page& p : pages_) {
        if (p.escT == currentPage && lookUp(p, c, byte)) {
            page = currentPage;
            return true;
        }
    }
    // A page outside the table is known for its ASCII only (the printer's
    // page after ESC @ when the table does not list page 0).
    if (c >= 0x20 && c < 0x7F && c != 0x5C && c != 0x7E) {
        bool listed = false;
        for (const Page& p : pages_) listed = listed || p.escT == currentPage;
        if (!listed) {
            page = currentPage;
            byte = static_cast<unsigned char>(c);
            return true;
        }
    }
    for (const Page& p : pages_) {
        if (lookUp(p, c, byte)) {
            page = p.escT;
            return true;
        }
    }
    return false;
}

// ---- the double-byte encodings of kanji mode ----------------------------

namespace {

constexpr DoubleByteName kDoubleByte[] = {
    {"shift-jis", "CP932", 932},
    {"gb18030", "GB18030", 936},  // GBK: GB18030's two-byte codes (Wine lacks 54936)
    {"big5", "BIG5", 950},
    {"ks-c-5601", "EUC-KR", 949},
};

// The codes of the standard set. Shift JIS: the JIS X 0208 rows 1-8
// (leads 0x81..0x84) and 16-84 (0x88..0x9F, 0xE0..0xEA), without NEC's row
// 13 (0x87), IBM's rows and the user area. KS C 5601: both bytes
// 0xA1..0xFE (Windows' code page 949 adds the Unified Hangul Code around
// it). Big5 and GB18030 (its two-byte codes, GBK): what the converter has.
// Shift JIS is read as Windows reads it (CP932), whose places of the wave
// dash and the fullwidth signs are those Japanese text is typed with.
bool standard(DoubleByteEncoding encoding, unsigned lead, unsigned trail) {
    switch (encoding) {
    case DoubleByteEncoding::ShiftJis:
        return (lead >= 0x81 && lead <= 0x84) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA);
    case DoubleByteEncoding::KsC5601: return lead >= 0xA1 && trail >= 0xA1 && lead <= 0xFE && trail <= 0xFE;
    case DoubleByteEncoding::Gb18030:
    case DoubleByteEncoding::Big5: return true;
    }
    return false;
}

struct Loading {
    DoubleByteEncoding encoding;
    std::unordered_map<char32_t, unsigned>* codes;
};

void addCode(void* context, unsigned lead, unsigned trail, char32_t c) {
    const Loading& loading = *static_cast<Loading*>(context);
    // The first code of a character wins: a set that has one twice (Big5's
    // two places of a few ideographs) is printed from its first.
    if (c >= 0x80 && standard(loading.encoding, lead, trail)) loading.codes->emplace(c, lead << 8 | trail);
}

}  // namespace

const DoubleByteName& doubleByteNamed(DoubleByteEncoding encoding) {
    return kDoubleByte[static_cast<int>(encoding)];
}

DoubleByteCodes::DoubleByteCodes(DoubleByteEncoding encoding, std::vector<std::string>& notes) {
    // Read once per encoding and process, as the code pages are.
    static std::mutex mutex;
    static std::map<DoubleByteEncoding, std::pair<bool, std::unordered_map<char32_t, unsigned>>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(encoding);
    if (found == loaded.end()) {
        found = loaded.emplace(encoding, std::make_pair(false, std::unordered_map<char32_t, unsigned>())).first;
        Loading loading{encoding, &found->second.second};
        found->second.first = loadDoubleBytes(doubleByteNamed(encoding), addCode, &loading);
    }
    codes_ = &found->second.second;  // a map's elements stay where they are
    if (!found->second.first)
        notes.push_back(std::string("the system has no converter for ") + doubleByteNamed(encoding).label +
                        "; the printer's kanji mode is not used");
}

bool DoubleByteCodes::find(char32_t c, unsigned& code) const {
    const auto found = codes_->find(c);
    if (found == codes_->end()) return false;
    code = found->second;
    return true;
}

KanjiMode::KanjiMode(TilloroKanji kanji, std::vector<std::string>& notes) {
    if (kanji == TilloroKanji::None) return;
    // TilloroKanji counts from None; the encodings from Shift JIS.
    const auto encoding = static_cast<DoubleByteEncoding>(static_cast<int>(kanji) - 1);
    codes_.reset(new DoubleByteCodes(encoding, notes));
    shiftJis_ = encoding == DoubleByteEncoding::ShiftJis;
}

std::string KanjiMode::afterInitialize() const {
    if (!used()) return std::string();
    return shiftJis_ ? std::string("\x1c.\x1c\x43\x01", 5) : std::string("\x1c.", 2);
}

bool KanjiMode::has(char32_t c) const {
    unsigned code = 0;
    return used() && codes_->find(c, code);
}

void KanjiMode::put(char32_t c, std::string& bytes) {
    unsigned code = 0;
    if (!used() || !codes_->find(c, code)) return;
    if (!on) bytes += "\x1c&";
    on = true;
    bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
}

void KanjiMode::leave(std::string& bytes) {
    if (on) bytes += "\x1c.";
    on = false;
}

}  // namespace tilloro::receipt
