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

// Whether bytes from `from` on are only style commands, which move no paper
// (ESC a, ESC E, ESC -, ESC M, ESC !, ESC 3, ESC 2, GS B, GS !).
bool onlyStyles(const std::string& bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size();) {
        const char prefix = bytes[i];
        const char command = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
        if (prefix == '\x1b' && command == '2') {
            i += 2;
        } else if ((prefix == '\x1b' && std::string("aE-M!3").find(command) != std::string::npos) ||
                   (prefix == '\x1d' && (command == 'B' || command == '!'))) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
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

std::string SymbolRoom::before(const SymbolSpace& space, const std::string& receipt) const {
    const bool justAfterSymbol = gapEnd_ <= receipt.size() && onlyStyles(receipt, gapEnd_);
    return feed(space.above - (justAfterSymbol ? gapDots_ : 0));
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
