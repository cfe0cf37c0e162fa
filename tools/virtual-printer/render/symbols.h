// Symbols the renderer does not draw itself: QR codes (libqrencode) and
// 1-D barcodes (zint), each handed back as a plain grid of modules.
#pragma once

#include <string>
#include <vector>

namespace tilloro::render {

// Modules row by row, true for dark; empty when the data cannot be encoded.
struct ModuleGrid {
    int width = 0;
    int height = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// QR code model 2; level 0..3 for L, M, Q, H.
ModuleGrid encodeQr(const std::string& data, int level);

enum class Barcode { UpcA, UpcE, Ean13, Ean8, Code39, Itf, Codabar, Code93, Code128 };

// One row of bars; text is what is printed beside it (with check digits,
// start and stop characters where the symbology shows them).
struct BarcodeRow {
    std::vector<bool> bars;
    std::string text;
};

// data as the printer took it (for CODE128 with its {A/{B/{C set selectors).
BarcodeRow encodeBarcode(Barcode type, const std::string& data);

}  // namespace tilloro::render
