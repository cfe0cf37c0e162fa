#include "symbols.h"

#include <qrencode.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tilloro::render {

ModuleGrid encodeQr(const std::string& data, int level) {
    ModuleGrid grid;
    if (data.empty()) return grid;
    constexpr QRecLevel kLevels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    QRcode* code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.data()), 0,
                                     kLevels[level & 3]);
    if (!code) return grid;
    grid.width = grid.height = code->width;
    grid.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    for (std::size_t i = 0; i < grid.dark.size(); ++i) grid.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return grid;
}

namespace {

int zintSymbology(Barcode type) {
    switch (type) {
    case Barcode::UpcA: return BARCODE_UPCA;
    case Barcode::UpcE: return BARCODE_UPCE;
    case Barcode::Ean13: return BARCODE_EANX;
    case Barcode::Ean8: return BARCODE_EANX;
    case Barcode::Code39: return BARCODE_CODE39;
    case Barcode::Itf: return BARCODE_C25INTER;
    case Barcode::Codabar: return BARCODE_CODABAR;
    case Barcode::Code93: return BARCODE_CODE93;
    case Barcode::Code128: return BARCODE_CODE128;
    }
    return BARCODE_CODE128;
}

// The printer's CODE128 data names its code set ({A, {B, {C) and writes a
// brace as {{; in set C each byte is a pair of digits by its value (0..99).
// zint chooses the sets itself from the plain text.
std::string plainCode128(const std::string& data) {
    std::string plain;
    char set = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '{' && i + 1 < data.size()) {
            const char next = data[++i];
            if (next == 'A' || next == 'B' || next == 'C') set = next;
            else if (next == '{') plain += '{';
            continue;  // otherwise a function or shift character
        }
        if (set == 'C') {
            if (byte < 100) {
                plain += static_cast<char>('0' + byte / 10);
                plain += static_cast<char>('0' + byte % 10);
            }
            continue;  // a byte past 99 is no pair: the printer takes none
        }
        plain += data[i];
    }
    return plain;
}

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// A 2-D symbol through zint, read from its module matrix (one bit per
// module, the lowest bit first).
ModuleGrid encodeMatrix(int symbology, const std::string& data, int option1, int option2, int option3) {
    ModuleGrid grid;
    if (data.empty()) return grid;
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) return grid;
    symbol->symbology = symbology;
    symbol->input_mode = DATA_MODE;  // bytes as they are, no character set conversion
    symbol->option_1 = option1;
    symbol->option_2 = option2;
    symbol->option_3 = option3;
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) >= ZINT_ERROR) {
        return grid;
    }
    grid.width = symbol->width;
    grid.height = symbol->rows;
    grid.dark.resize(static_cast<std::size_t>(grid.width) * grid.height);
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            grid.dark[static_cast<std::size_t>(y) * grid.width + x] = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
        }
    }
    return grid;
}

}  // namespace

ModuleGrid encodeMicroQr(const std::string& data, int level) {
    return encodeMatrix(BARCODE_MICROQR, data, 1 + std::min(level, 2), 0, 0);
}

ModuleGrid encodePdf417(const std::string& data, const Pdf417Settings& settings) {
    return encodeMatrix(settings.truncated ? BARCODE_PDF417COMP : BARCODE_PDF417, data, settings.level,
                        settings.columns, settings.rows);
}

BarcodeRow encodeBarcode(Barcode type, const std::string& data) {
    BarcodeRow row;
    std::string text = data;
    if (type == Barcode::Code128) text = plainCode128(data);
    if (type == Barcode::Code39) {  // start and stop are the printer's to add
        if (!text.empty() && text.front() == '*') text.erase(0, 1);
        if (!text.empty() && text.back() == '*') text.pop_back();
    }
    if (text.empty()) return row;
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) return row;
    symbol->symbology = zintSymbology(type);
    symbol->show_hrt = 0;
    symbol->scale = 0.5f;  // one vector unit per module
    symbol->height = 1;
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) >= ZINT_ERROR ||
        ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR || !symbol->vector) {
        return row;
    }
    // The bars as rectangles, from the first bar on (EAN and UPC leave room
    // for a digit on the left, which is not wanted here).
    float first = -1;
    float last = 0;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
        if (first < 0 || r->x < first) first = r->x;
        if (r->x + r->width > last) last = r->x + r->width;
    }
    if (first < 0) return row;
    row.bars.assign(static_cast<std::size_t>(std::lround(last - first)), false);
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
        const long from = std::lround(r->x - first);
        const long to = std::lround(r->x + r->width - first);
        for (long m = from; m < to && m < static_cast<long>(row.bars.size()); ++m) row.bars[m] = true;
    }
    row.text = reinterpret_cast<const char*>(symbol->text);
    if (row.text.empty()) row.text = text;
    return row;
}

}  // namespace tilloro::render
