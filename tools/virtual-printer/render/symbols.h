// Symbols the renderer does not draw itself: QR codes (libqrencode), micro
// QR codes, PDF417 and 1-D barcodes (zint), each handed back as a plain
// grid of modules.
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

// Micro QR code; level 0..2 for L, M, Q (micro QR has no H).
ModuleGrid encodeMicroQr(const std::string& data, int level);

// PDF417, one grid row per symbol row. columns and rows 0 for as many as
// the data needs, level 0..8 or -1 for the encoder's choice; truncated
// leaves out the right row indicators and the stop pattern.
struct Pdf417Settings {
    int columns = 0;
    int rows = 0;
    int level = -1;
    bool truncated = false;
};
ModuleGrid encodePdf417(const std::string& data, const Pdf417Settings& settings);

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
