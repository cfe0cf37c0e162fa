// QR codes, micro QR codes, PDF417 and 1-D barcodes as grids of modules:
// the one wrapper over libqrencode and zint that the receipt builder (to
// draw symbols a printer lacks, and to measure those it draws) and the
// virtual printer's renderer (to draw what a job asks for) both use.
// Nothing here knows printer commands: each caller reads and writes its
// own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tilloro::symbols {

// Modules row by row, true for dark. A 1-D barcode is one row.
struct ModuleGrid {
    int width = 0;
    int height = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// What an encoder made: the grid, the text printed beside a barcode (with
// its check digits, as the symbology shows it), or, when the data cannot
// be encoded, an empty grid and the encoder's reason.
struct Symbol {
    ModuleGrid grid;
    std::string text;
    std::string error;
    bool ok() const { return grid.width > 0; }
};

// QR code model 2 (libqrencode); level 0..3 for L, M, Q, H.
Symbol encodeQr(const std::string& data, int level);

// Micro QR code (zint); level 0..2 for L, M, Q (micro QR has no H).
Symbol encodeMicroQr(const std::string& data, int level);

// PDF417, one grid row per symbol row. columns and rows 0 for as many as
// the data needs, level 0..8 or -1 for the encoder's choice; truncated
// leaves out the right row indicators and the stop pattern.
struct Pdf417Settings {
    int columns = 0;
    int rows = 0;
    int level = -1;
    bool truncated = false;
};
Symbol encodePdf417(const std::string& data, const Pdf417Settings& settings);

enum class Barcode {
    UpcA, UpcE, Ean13, Ean8, Code39, Itf, Codabar, Code93, Code128,
    Gs1_128,          // GS1 element strings, AIs in parentheses: "(01)09501101530003(10)AB1"
    DataBar,          // GS1 DataBar omnidirectional: a GTIN of 13 digits (14 with its check digit)
    DataBarLimited,   // GS1 DataBar limited: the same, the GTIN starting 0 or 1
    DataBarExpanded   // GS1 DataBar expanded, one row: element strings as for GS1-128
};

// data is the plain text (CODE39 without its start and stop stars,
// CODE128 as ASCII: the encoder picks the code sets).
Symbol encodeBarcode(Barcode type, const std::string& data);

}  // namespace tilloro::symbols
