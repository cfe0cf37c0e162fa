// Builds without the text stack draw nothing: every character the printer
// lacks is replaced, by one replacement character a cell.
#include "text_draw.h"

namespace tilloro::receipt {

int cellsOfUncommon(char32_t) { return 1; }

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
