/*
 * Parses a PSF font once, in the constructor, into a block of glyph bitmaps and a map from
 * character to glyph number. Both PSF versions are reduced to the same size fields, so the lookups
 * need not know which was read. A caller gets a glyph number from glyphFor and then asks dot about
 * single pixels. Data that fails the checks leaves the sizes 0 and the map empty, so glyphFor
 * gives -1 and dot gives false.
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

uint32_t le32(const unsigned char* p) {
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One UTF-8 character of a PSF2 table; advances p.
char32_t nextUtf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p++;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
    // Stops at a byte that is not a continuation and leaves it unread, so a cut-off character does
    // not swallow the 0xFF ending a glyph's list. E2 94 80 goes 0x2, 0x94, 0x2500.
    for (; more > 0 && p < end && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    return c;
}

}  // namespace

BitmapFont::BitmapFont(const unsigned char* data, std::size_t size) {
    std::size_t glyphCount = 0;
    std::size_t offset = 0;
    bool hasTable = false;
    bool version2 = false;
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
        offset = le32(data + 8);
        hasTable = (le32(data + 12) & kPsf2HasTable) != 0;
        glyphCount = le32(data + 16);
        bytesPerGlyph_ = static_cast<int>(le32(data + 20));
        height_ = static_cast<int>(le32(data + 24));
        width_ = static_cast<int>(le32(data + 28));
        bytesPerRow_ = (width_ + 7) / 8;
    }
    // Also catches data with neither magic, whose width is still 0. A version 1 font of 256
    // glyphs, 16 rows high, needs 4 + 256 * 16 = 4100 bytes.
    if (width_ <= 0 || height_ <= 0 || bytesPerRow_ * height_ > bytesPerGlyph_ ||
        offset + glyphCount * static_cast<std::size_t>(bytesPerGlyph_) > size) {
        width_ = height_ = 0;
        return;
    }
    const unsigned char* begin = data + offset;
    glyphs_.assign(begin, begin + glyphCount * static_cast<std::size_t>(bytesPerGlyph_));
    if (!hasTable) {
        for (std::size_t g = 0; g < glyphCount; ++g) index_.emplace(static_cast<char32_t>(g), static_cast<int>(g));
        return;
    }
    // The table lists, glyph by glyph, the characters it draws; a sequence
    // marker starts combining sequences, which are not needed here.
    const unsigned char* p = begin + glyphs_.size();
    const unsigned char* end = data + size;
    for (std::size_t g = 0; g < glyphCount && p < end; ++g) {
        bool inSequence = false;
        if (version2) {
            // 0xFF and 0xFE never occur in UTF-8, so they can be tested before decoding.
            while (p < end && *p != 0xFF) {
                if (*p == 0xFE) {
                    inSequence = true;
                    ++p;
                    continue;
                }
                const char32_t c = nextUtf8(p, end);
                // emplace keeps the first glyph listed for a character; later duplicates are
                // ignored.
                if (!inSequence) index_.emplace(c, static_cast<int>(g));
            }
            ++p;
        } else {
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

bool BitmapFont::dot(int glyph, int x, int y) const {
    if (glyph < 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    // In a 12-dot-wide font with two bytes a row, x = 10 falls in the row's second byte under mask
    // 0x20.
    const std::size_t at = static_cast<std::size_t>(glyph) * bytesPerGlyph_ + y * bytesPerRow_ + x / 8;
    // The size check covers glyph numbers past the last one.
    return at < glyphs_.size() && (glyphs_[at] & (0x80 >> (x % 8))) != 0;
}

}  // namespace tilloro::render
