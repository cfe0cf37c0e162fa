// The room the builder leaves around symbols: quiet zones beside them (4
// modules for QR codes, 10 for barcodes, 2 for PDF417), 4 modules above and
// below a QR code, and a small gap under every symbol, so that consecutive
// symbols, and a symbol and the text under it, do not touch. The style
// TL_STYLE_SYMBOL_SPACING 0 leaves none.
#pragma once

#include <cstddef>
#include <string>

namespace tilloro::receipt {

// Dots of feed above and below a symbol, and the quiet zone each side.
struct SymbolSpace {
    int quietModules = 0;
    int quietDots = 0;
    int above = 0;
    int below = 0;
};

class SymbolRoom {
public:
    bool on = true;

    SymbolSpace forQr(int moduleSize) const;
    SymbolSpace forPdf417(int moduleWidth) const;
    SymbolSpace forBarcode(int moduleWidth) const;

    // The feed before a symbol (at the start of a line; receipt: the bytes
    // so far): what it needs above, less what the symbol just before it
    // left below, when only styles came between them.
    std::string before(const SymbolSpace& space, const std::string& receipt) const;
    // The printer's commands for the symbol placed with its quiet zones
    // inside the printing area: a left-aligned symbol moved right by the
    // left margin (GS L), a right-aligned one left by the area's width
    // (GS W), both put back after it. A centred symbol has room either
    // side already (the width was checked with them).
    std::string beside(const std::string& commands, const SymbolSpace& space, int align, int leftMargin,
                       int paperWidth) const;
    // The feed after a symbol; end is the receipt's length before it.
    std::string after(const SymbolSpace& space, std::size_t end);

private:
    std::size_t gapEnd_ = static_cast<std::size_t>(-1);  // where the last symbol's feed ended
    int gapDots_ = 0;
};

}  // namespace tilloro::receipt
