/*
 * Turns data into module grids through two encoders: libqrencode for QR codes, zint for micro QR,
 * PDF417 and the 1-D barcodes. The zint functions differ only in the ZintRequest they fill in, and
 * zintEncode() runs it and unpacks the matrix. Data that cannot be encoded comes back as an empty
 * grid with an error, while failing to create a zint symbol throws std::bad_alloc.
 */
#include "symbol_encode.h"

#include <qrencode.h>
#include <zint.h>

#include <memory>

namespace tilloro::symbols {

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintSymbol = std::unique_ptr<zint_symbol, ZintDeleter>;

struct ZintRequest {
    int symbology;
    int inputMode = DATA_MODE;  // bytes as they are, no character set conversion
    // -1 and the zeros below leave these choices to zint; their meaning depends on the symbology.
    int option1 = -1;
    int option2 = 0;
    int option3 = 0;
};

// Any symbol through zint, read from its module matrix (one bit per
// module, the lowest bit first).
Symbol zintEncode(const ZintRequest& request, const std::string& data) {
    Symbol out;
    if (data.empty()) {
        out.error = "no data";
        return out;
    }
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol) throw std::bad_alloc();
    symbol->symbology = request.symbology;
    symbol->input_mode = request.inputMode;
    symbol->option_1 = request.option1;
    symbol->option_2 = request.option2;
    symbol->option_3 = request.option3;
    // Results below ZINT_ERROR are warnings: the symbol was still made, so it is used.
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) >= ZINT_ERROR) {
        // Copied into the string here, because errtxt goes away with the symbol on return.
        out.error = symbol->errtxt;
        return out;
    }
    ModuleGrid& grid = out.grid;
    grid.width = symbol->width;
    grid.height = symbol->rows;
    grid.dark.resize(static_cast<std::size_t>(grid.width) * grid.height);
    // Each byte of a row holds eight modules: x = 10 is read from byte 1 (10 >> 3), bit 2 (10 &
    // 7). The target index is the one ModuleGrid::at() uses.
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            grid.dark[static_cast<std::size_t>(y) * grid.width + x] = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    out.text = reinterpret_cast<const char*>(symbol->text);
    return out;
}

ZintRequest barcodeRequest(Barcode type) {
    constexpr int kGs1 = GS1_MODE | GS1PARENS_MODE;  // "(01)..." as printed beside the bars
    switch (type) {
    case Barcode::UpcA: return {BARCODE_UPCA};
    case Barcode::UpcE: return {BARCODE_UPCE};
    // Both share one zint symbology, which tells EAN-8 from EAN-13 by the number of digits.
    case Barcode::Ean13: case Barcode::Ean8: return {BARCODE_EANX};
    case Barcode::Code39: return {BARCODE_CODE39};
    case Barcode::Itf: return {BARCODE_C25INTER};
    case Barcode::Codabar: return {BARCODE_CODABAR};
    case Barcode::Code93: return {BARCODE_CODE93};
    case Barcode::Code128: return {BARCODE_CODE128};
    case Barcode::Gs1_128: return {BARCODE_GS1_128, kGs1};
    case Barcode::DataBar: return {BARCODE_DBAR_OMN};
    case Barcode::DataBarLimited: return {BARCODE_DBAR_LTD};
    case Barcode::DataBarExpanded: return {BARCODE_DBAR_EXP, kGs1};
    }
    // Reached only by a value outside the enumeration, since the switch handles each enumerator.
    return {BARCODE_CODE128};
}

}  // namespace

Symbol encodeQr(const std::string& data, int level) {
    Symbol out;
    // Indexed by the same level & 3 that is passed to the encoder, so the letter in the reason
    // matches the level used.
    static const char kLevels[] = "LMQH";
    using QrCode = std::unique_ptr<QRcode, void (*)(QRcode*)>;
    const QrCode code(data.empty() ? nullptr
                                   : QRcode_encodeData(static_cast<int>(data.size()),
                                                       reinterpret_cast<const unsigned char*>(data.data()), 0,
                                                       static_cast<QRecLevel>(level & 3)),
                      QRcode_free);
    if (!code) {
        out.error = std::to_string(data.size()) + " bytes do not fit in a QR code at error correction level " +
                    kLevels[level & 3];
        return out;
    }
    out.grid.width = out.grid.height = code->width;
    out.grid.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    // Only the lowest bit of a libqrencode module says whether it is dark; the higher bits
    // describe its role in the symbol.
    for (std::size_t i = 0; i < out.grid.dark.size(); ++i) out.grid.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

Symbol encodeMicroQr(const std::string& data, int level) {
    ZintRequest request{BARCODE_MICROQR};
    // zint counts these levels from 1, so 0..2 become 1..3; values outside are clamped first, -1
    // to 1 and 7 to 3.
    request.option1 = 1 + (level < 0 ? 0 : level > 2 ? 2 : level);
    return zintEncode(request, data);
}

Symbol encodePdf417(const std::string& data, const Pdf417Settings& settings) {
    // The settings' defaults, level -1 with 0 columns and rows, equal those of ZintRequest, so an
    // untouched Pdf417Settings leaves the shape to zint.
    ZintRequest request{settings.truncated ? BARCODE_PDF417COMP : BARCODE_PDF417};
    request.option1 = settings.level;
    request.option2 = settings.columns;
    request.option3 = settings.rows;
    return zintEncode(request, data);
}

Symbol encodeBarcode(Barcode type, const std::string& data) { return zintEncode(barcodeRequest(type), data); }

}  // namespace tilloro::symbols
