// A bitmap font in the X11 PCF format, read in place: the renderer draws
// the characters its console fonts lack (other scripts, half-width
// katakana, CJK ideographs) from GNU Unifont, which Debian ships as PCF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tilloro::render {

class PcfFont {
public:
    // The bytes must outlive the font; unreadable data gives a font without
    // glyphs.
    PcfFont(const unsigned char* data, std::size_t size);

    int height() const { return ascent_ + descent_; }
    // The glyph for a character of the Basic Multilingual Plane, or -1.
    int glyphFor(char32_t c) const;
    int width(int glyph) const;  // its advance, in dots
    // A dot of the glyph in its cell (width(glyph) x height()).
    bool dot(int glyph, int x, int y) const;

private:
    struct Table {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        uint32_t format = 0;
    };
    bool findTable(uint32_t type, Table& table) const;
    uint32_t u32(const Table& t, std::size_t at) const;
    int s16(const Table& t, std::size_t at) const;
    struct Metrics {
        int left, right, width, ascent, descent;
    };
    Metrics metrics(int glyph) const;

    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    Table metrics_, bitmaps_, encodings_;
    int glyphCount_ = 0;
    int ascent_ = 0;
    int descent_ = 0;
};

// GNU Unifont, embedded at build time; no glyphs when it was not found.
const PcfFont& unifont();

}  // namespace tilloro::render
