// Builds without the text stack draw nothing: every character the printer
// lacks is replaced, by one replacement character a cell and a space for
// a wide character's second cell.
#include "text_draw.h"

namespace tilloro::receipt {

// East Asian Wide and Fullwidth characters, the blocks of them (Unicode's
// EastAsianWidth.txt, W and F, gathered): two cells, as the printer's
// kanji font prints them. Marks are not known here: one cell each, as the
// replacement that takes their place.
int cellsOfUncommon(char32_t c) {
    static constexpr char32_t kWide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const auto& range : kWide)
        if (c >= range[0] && c <= range[1]) return 2;
    return 1;
}

struct TextDrawer::Fonts {};

TextDrawer::TextDrawer(const std::vector<std::string>&, std::vector<std::string>&) {}
TextDrawer::~TextDrawer() = default;
bool TextDrawer::canDraw(char32_t) const { return false; }
bool TextDrawer::printerCannotPrint(char32_t) { return false; }
bool TextDrawer::rightToLeft(const std::u32string&) { return false; }
Bitmap TextDrawer::drawLine(const std::vector<DrawnPiece>&, int lineWidth, int height, int) const {
    Bitmap line;
    line.width = lineWidth;
    line.height = height;
    line.bits.assign(static_cast<size_t>(line.bytesPerRow()) * height, 0);
    return line;
}

}  // namespace tilloro::receipt
