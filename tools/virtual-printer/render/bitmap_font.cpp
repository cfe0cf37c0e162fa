/*
 * Turns PSF font bytes into a flat glyph array plus a map from code point to glyph number, and
 * translates printer bytes to Unicode through fixed tables. The constructor does all the parsing,
 * and the lookups afterwards only read what it stored. Drawing a byte takes three steps: toUnicode
 * gives the code point, glyphFor the glyph number, and dot tests single dots of that glyph. Data
 * that fails the size checks leaves zero dimensions and an empty map, so glyphFor then returns -1
 * and dot returns false.
 */
#include "bitmap_font.h"

#include <algorithm>

namespace tilloro::render {

namespace {

constexpr unsigned char kPsf1Magic[] = {0x36, 0x04};
constexpr unsigned char kPsf2Magic[] = {0x72, 0xb5, 0x4a, 0x86};
constexpr unsigned kPsf1Mode512 = 0x01;
constexpr unsigned kPsf1ModeHasTable = 0x02;
constexpr unsigned kPsf2HasTable = 0x01;
constexpr std::size_t kPsf2HeaderSize = 32;

// Little-endian, so the bytes 20 00 00 00 give 32. Only the top byte needs the cast: as a plain
// int, a value of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The upper halves (0x80..0xFF) of the code pages.
constexpr char32_t kPc437High[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x20A7, 0x192,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2310, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x3B1, 0xDF, 0x393, 0x3C0, 0x3A3, 0x3C3, 0xB5, 0x3C4, 0x3A6, 0x398, 0x3A9, 0x3B4, 0x221E, 0x3C6, 0x3B5, 0x2229,
    0x2261, 0xB1, 0x2265, 0x2264, 0x2320, 0x2321, 0xF7, 0x2248, 0xB0, 0x2219, 0xB7, 0x221A, 0x207F, 0xB2, 0x25A0, 0xA0,
};

// Indexed by byte - 0x80. PC858 shares this table, and toUnicode replaces its one differing entry,
// index 0x55 (byte 0xD5), before looking here.
constexpr char32_t kPc850High[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x192,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0xC1, 0xC2, 0xC0, 0xA9, 0x2563, 0x2551, 0x2557, 0x255D, 0xA2, 0xA5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0xE3, 0xC3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x131, 0xCD, 0xCE, 0xCF, 0x2518, 0x250C, 0x2588, 0x2584, 0xA6, 0xCC, 0x2580,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x2017, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x25A0, 0xA0,
};

// 0x80..0x9F of Windows-1252; 0xA0..0xFF are Latin-1 itself.
constexpr char32_t kWpc1252C1[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0xFFFD, 0x17D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0xFFFD, 0x17E, 0x178,
};

// One UTF-8 character of a PSF2 table; advances p.
char32_t nextUtf8(const unsigned char*& p, const unsigned char* end) {
    // The caller guarantees p < end, since the lead byte is read unchecked. Example: E2 96 88 has
    // two following bytes; 0x02, then 0x96, then 0x2588 build up in c.
    const unsigned char lead = *p++;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
    // Stops in front of a byte that is not a continuation byte, so a character cut short does not
    // swallow the 0xFF or 0xFE marker the caller looks for next.
    for (; more > 0 && p < end && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    return c;
}

}  // namespace

BitmapFont::BitmapFont(const unsigned char* data, std::size_t size) {
    std::size_t glyphCount = 0;
    std::size_t offset = 0;
    bool hasTable = false;
    bool version2 = false;
    // Version 1 has a 4-byte header and fixed 8-dot rows, so one byte is one row and the height is
    // also the glyph size in bytes.
    if (size >= 4 && data[0] == kPsf1Magic[0] && data[1] == kPsf1Magic[1]) {
        glyphCount = (data[2] & kPsf1Mode512) ? 512 : 256;
        hasTable = (data[2] & kPsf1ModeHasTable) != 0;
        width_ = 8;
        height_ = data[3];
        bytesPerRow_ = 1;
        bytesPerGlyph_ = height_;
        offset = 4;
    } else if (size >= kPsf2HeaderSize && std::equal(kPsf2Magic, kPsf2Magic + 4, data)) {
        version2 = true;
        // The glyphs start where the header says, which need not be right after the 32 bytes read
        // here.
        offset = le32(data + 8);
        hasTable = (le32(data + 12) & kPsf2HasTable) != 0;
        glyphCount = le32(data + 16);
        bytesPerGlyph_ = static_cast<int>(le32(data + 20));
        height_ = static_cast<int>(le32(data + 24));
        width_ = static_cast<int>(le32(data + 28));
        // Rows are padded to whole bytes: 12 dots take (12 + 7) / 8 = 2 bytes.
        bytesPerRow_ = (width_ + 7) / 8;
    }
    // Data with neither signature also ends here, as the sizes are still zero. A 12x24 font needs
    // 2 * 24 = 48 bytes per glyph, and 256 such glyphs need 12288 bytes after the offset.
    // Returning before the assign leaves both the glyph array and the map empty.
    if (width_ <= 0 || height_ <= 0 || bytesPerRow_ * height_ > bytesPerGlyph_ ||
        offset + glyphCount * static_cast<std::size_t>(bytesPerGlyph_) > size) {
        width_ = height_ = 0;
        return;
    }
    const unsigned char* begin = data + offset;
    glyphs_.assign(begin, begin + glyphCount * static_cast<std::size_t>(bytesPerGlyph_));
    if (!hasTable) {
        // Without a table the glyph number itself serves as the code point.
        for (std::size_t g = 0; g < glyphCount; ++g) index_.emplace(static_cast<char32_t>(g), static_cast<int>(g));
        return;
    }
    // The table lists, glyph by glyph, the characters it draws; a sequence
    // marker starts combining sequences, which are not needed here.
    const unsigned char* p = begin + glyphs_.size();
    const unsigned char* end = data + size;
    // emplace keeps the first entry, so when two glyphs claim the same character the lower glyph
    // number wins. If the table ends early, the remaining glyphs keep their dots but cannot be
    // found by character.
    for (std::size_t g = 0; g < glyphCount && p < end; ++g) {
        bool inSequence = false;
        if (version2) {
            // 0xFF closes a glyph's list and 0xFE opens a sequence. For 41 FE 41 CC 81 FF only the
            // first 0x41 is indexed; the sequence is still decoded so that p reaches the 0xFF.
            while (p < end && *p != 0xFF) {
                if (*p == 0xFE) {
                    inSequence = true;
                    ++p;
                    continue;
                }
                const char32_t c = nextUtf8(p, end);
                if (!inSequence) index_.emplace(c, static_cast<int>(g));
            }
            ++p;
        } else {
            // Version 1 stores 16-bit little-endian values, with 0xFFFF closing the list and
            // 0xFFFE opening a sequence. The condition asks for both bytes of a pair.
            for (; p + 1 < end; p += 2) {
                const char32_t c = p[0] | (p[1] << 8);
                if (c == 0xFFFF) break;
                if (c == 0xFFFE) inSequence = true;
                else if (!inSequence) index_.emplace(c, static_cast<int>(g));
            }
            p += 2;
        }
    }
}

int BitmapFont::glyphFor(char32_t codePoint) const {
    auto found = index_.find(codePoint);
    return found == index_.end() ? -1 : found->second;
}

// Accepts the -1 from glyphFor and answers false, so a missing glyph draws as blank. The x test
// also keeps the padding bits of a row out. In a 12x24 font, glyph 65 at x 9, y 3 reads byte 65 *
// 48 + 3 * 2 + 1 = 3127 with mask 0x40.
bool BitmapFont::dot(int glyph, int x, int y) const {
    if (glyph < 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    const std::size_t at = static_cast<std::size_t>(glyph) * bytesPerGlyph_ + y * bytesPerRow_ + x / 8;
    return at < glyphs_.size() && (glyphs_[at] & (0x80 >> (x % 8))) != 0;
}

// On false the page is left as it was; the caller chooses the fallback.
bool codePageFor(int n, CodePage& page) {
    switch (n) {
    case 0: page = CodePage::Pc437; return true;
    case 2: page = CodePage::Pc850; return true;
    case 16: page = CodePage::Wpc1252; return true;
    case 19: page = CodePage::Pc858; return true;
    default: return false;
    }
}

// The tables cover only the upper half, so the early return for bytes below 0x80 is what keeps
// byte - 0x80 from going negative.
char32_t toUnicode(CodePage page, unsigned char byte) {
    if (byte < 0x80) return byte == 0x7F ? 0x2302 : byte;
    switch (page) {
    case CodePage::Pc437: return kPc437High[byte - 0x80];
    case CodePage::Pc858:
        if (byte == 0xD5) return 0x20AC;  // the euro sign in place of the dotless i
        return kPc850High[byte - 0x80];
    case CodePage::Pc850: return kPc850High[byte - 0x80];
    case CodePage::Wpc1252: return byte < 0xA0 ? kWpc1252C1[byte - 0x80] : byte;
    }
    return byte;
}

}  // namespace tilloro::render
