// Text the printer cannot print, drawn: the line's pieces shaped
// (HarfBuzz), put in visual order (FriBidi) and drawn from a chain of fonts
// (FreeType) at the printer's cell size, and the cells each character
// takes (East Asian Width, libunistring). text_draw.cpp holds the text
// stack; text_draw_none.cpp, for builds without it, draws nothing and
// counts one cell a character (what the replacement takes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace tilloro::receipt {

// The cells of the printer's line c takes: 2 for East Asian wide and
// fullwidth characters, 0 for combining marks, 1 for the others.
int cellsOfUncommon(char32_t c);
inline int cellsOf(char32_t c) { return c < 0x300 ? 1 : cellsOfUncommon(c); }

// The styles the printer would print the text with.
struct DrawStyle {
    bool emphasis = false;
    int underline = 0;     // dots
    bool reverse = false;
    int width = 1, height = 1;
    int cellWidth = 12, cellHeight = 24;  // the font's cell, in dots
};

// Text at x dots from the line's start, widthDots wide (its cells at its
// style), a paragraph of its own in logical order; align (TL_ALIGN_...)
// places it when its glyphs take less than widthDots.
struct DrawnPiece {
    std::u32string text;
    int x = 0;
    int widthDots = 0;
    int align = 0;
    DrawStyle style;
};

class TextDrawer {
public:
    // fontFiles: the fallback chain, in order (empty: the installed Noto
    // fonts). A font that cannot be read is named in notes.
    TextDrawer(const std::vector<std::string>& fontFiles, std::vector<std::string>& notes);
    ~TextDrawer();
    TextDrawer(const TextDrawer&) = delete;
    TextDrawer& operator=(const TextDrawer&) = delete;

    // True when a font of the chain has a glyph for c.
    bool canDraw(char32_t c) const;

    // A line lineWidth x height dots with the pieces drawn on it, the
    // bottoms of their cells at baseline dots from the top.
    Bitmap drawLine(const std::vector<DrawnPiece>& pieces, int lineWidth, int height, int cellBottom) const;

    // True for a character the printer would print wrong though a page
    // has it: a mark (printed in a cell of its own) or a right-to-left
    // letter (printed left to right, unjoined).
    static bool printerCannotPrint(char32_t c);

    // True when text's first strong character is right-to-left.
    static bool rightToLeft(const std::u32string& text);

private:
    struct Fonts;
    std::unique_ptr<Fonts> fonts_;
};

}  // namespace tilloro::receipt
