// Bitmap fonts from PSF data (versions 1 and 2, with their Unicode tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tilloro::render {

class BitmapFont {
public:
    // Reads PSF bytes; an unreadable font gives an empty one (no glyphs).
    BitmapFont(const unsigned char* data, std::size_t size);

    int width() const { return width_; }
    int height() const { return height_; }
    // The glyph for a code point, or -1 when the font has none.
    int glyphFor(char32_t codePoint) const;
    bool dot(int glyph, int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    int bytesPerRow_ = 0;
    int bytesPerGlyph_ = 0;
    std::vector<unsigned char> glyphs_;
    std::unordered_map<char32_t, int> index_;
};

}  // namespace tilloro::render
