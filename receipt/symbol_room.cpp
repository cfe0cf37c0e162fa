#include "symbol_room.h"

#include <algorithm>

#include "TilloroReceipt.h"
#include "symbols.h"

namespace tilloro::receipt {

namespace {

constexpr int kGapDots = 16;            // 2 mm at 203 dpi
constexpr int kBarcodeQuietModules = 10;
constexpr int kPdf417QuietModules = 2;

// ESC J n: feed n dots (0..255 each).
std::string feed(int dots) {
    std::string out;
    for (; dots > 0; dots -= 255) out += std::string("\x1b\x4a", 2) + static_cast<char>(std::min(dots, 255));
    return out;
}

std::string le16(int n) { return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; }

}  // namespace

SymbolSpace SymbolRoom::forQr(int moduleSize) const {
    if (!on) return {};
    const int quiet = kQrQuietModules * moduleSize;
    return {kQrQuietModules, quiet, quiet, std::max(quiet, kGapDots)};
}

SymbolSpace SymbolRoom::forPdf417(int moduleWidth) const {
    if (!on) return {};
    const int quiet = kPdf417QuietModules * moduleWidth;
    return {kPdf417QuietModules, quiet, quiet, std::max(quiet, kGapDots)};
}

SymbolSpace SymbolRoom::forBarcode(int moduleWidth) const {
    if (!on) return {};
    return {kBarcodeQuietModules, kBarcodeQuietModules * moduleWidth, 0, kGapDots};
}

std::string SymbolRoom::before(const SymbolSpace& space, std::size_t end) const {
    return feed(space.above - (end == gapEnd_ ? gapDots_ : 0));
}

std::string SymbolRoom::beside(const std::string& commands, const SymbolSpace& space, int align, int leftMargin,
                               int paperWidth) const {
    if (space.quietDots == 0 || align == TL_ALIGN_CENTER) return commands;
    if (align == TL_ALIGN_LEFT)
        return "\x1d\x4c" + le16(leftMargin + space.quietDots) + commands + "\x1d\x4c" + le16(leftMargin);
    // The printing area's width is the paper's (the printer takes no more
    // than is left of it past the margin), as after ESC @.
    return "\x1d\x57" + le16(paperWidth - leftMargin - space.quietDots) + commands + "\x1d\x57" + le16(paperWidth);
}

std::string SymbolRoom::after(const SymbolSpace& space, std::size_t end) {
    std::string out = feed(space.below);
    gapEnd_ = end + out.size();
    gapDots_ = space.below;
    return out;
}

}  // namespace tilloro::receipt
