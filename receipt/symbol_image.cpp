// Symbols drawn as images for printers without them, and measured for
// those with them: the module grids of the shared encoders
// (common/symbols) scaled to dots.
#include <algorithm>

#include "symbol_encode.h"
#include "symbols.h"

namespace tilloro::receipt {

namespace {

namespace enc = tilloro::symbols;

// A grid of modules, each moduleWidth x moduleHeight dots, with margin
// modules of white left and right and marginRows above and below.
Bitmap drawModules(const enc::ModuleGrid& grid, int moduleWidth, int moduleHeight, int margin, int marginRows) {
    Bitmap out{(grid.width + 2 * margin) * moduleWidth, (grid.height + 2 * marginRows) * moduleHeight, {}};
    if (out.width > kMaxImageSide || out.height > kMaxImageSide)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the symbol is too large to draw");
    out.bits.assign(static_cast<size_t>(out.bytesPerRow()) * out.height, 0);
    for (int r = 0; r < grid.height; ++r)
        for (int c = 0; c < grid.width; ++c)
            if (grid.at(c, r))
                for (int y = 0; y < moduleHeight; ++y)
                    for (int x = 0; x < moduleWidth; ++x)
                        out.set((c + margin) * moduleWidth + x, (r + marginRows) * moduleHeight + y);
    return out;
}

// The encoder's symbol, or BAD_ARGUMENT with its reason.
enc::Symbol encoded(enc::Symbol symbol, const std::string& prefix) {
    if (!symbol.ok()) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, prefix + symbol.error);
    return symbol;
}

enc::Symbol qrSymbol(const QrRequest& qr) {
    if (qr.model == TL_QR_MODEL_1)
        throw TilloroReceiptError(TL_ERROR_NOT_SUPPORTED,
                                  "the printer draws no QR codes, and no encoder here makes QR model 1");
    if (qr.model == TL_QR_MICRO) return encoded(enc::encodeMicroQr(qr.data, qr.level), "cannot encode the micro QR code: ");
    return encoded(enc::encodeQr(qr.data, qr.level), "");
}

enc::Symbol pdf417Symbol(const Pdf417Request& pdf) {
    enc::Pdf417Settings settings;
    settings.columns = pdf.columns;
    settings.rows = pdf.rows;
    settings.level = pdf.level;
    return encoded(enc::encodePdf417(pdf.data, settings), "cannot encode the symbol: ");
}

enc::Barcode symbology(int type) {
    switch (type) {
    case TL_BARCODE_UPC_A: return enc::Barcode::UpcA;
    case TL_BARCODE_UPC_E: return enc::Barcode::UpcE;
    case TL_BARCODE_EAN13: return enc::Barcode::Ean13;
    case TL_BARCODE_EAN8: return enc::Barcode::Ean8;
    case TL_BARCODE_CODE39: return enc::Barcode::Code39;
    case TL_BARCODE_ITF: return enc::Barcode::Itf;
    case TL_BARCODE_CODABAR: return enc::Barcode::Codabar;
    case TL_BARCODE_CODE93: return enc::Barcode::Code93;
    case TL_BARCODE_GS1_128: return enc::Barcode::Gs1_128;
    case TL_BARCODE_DATABAR: return enc::Barcode::DataBar;
    case TL_BARCODE_DATABAR_LIMITED: return enc::Barcode::DataBarLimited;
    case TL_BARCODE_DATABAR_EXPANDED: return enc::Barcode::DataBarExpanded;
    default: return enc::Barcode::Code128;
    }
}

enc::Symbol barcodeSymbol(const BarcodeRequest& barcode) {
    // zint adds CODE39's stars and takes CODABAR's start and stop as given.
    return encoded(enc::encodeBarcode(symbology(barcode.type), barcodeEncoderData(barcode)),
                   "cannot encode the symbol: ");
}

}  // namespace

int qrModules(const QrRequest& qr) {
    if (qr.model == TL_QR_MODEL_1) return 0;  // the printer judges it
    return qrSymbol(qr).grid.width + 2 * kQrQuietModules;
}

int pdf417Modules(const Pdf417Request& pdf) { return pdf417Symbol(pdf).grid.width; }

int barcodeModules(const BarcodeRequest& barcode) { return barcodeSymbol(barcode).grid.width; }

Bitmap qrBitmap(const QrRequest& qr, int quietModules) {
    return drawModules(qrSymbol(qr).grid, qr.moduleSize, qr.moduleSize, quietModules, 0);
}

Bitmap pdf417Bitmap(const Pdf417Request& pdf, int quietModules) {
    return drawModules(pdf417Symbol(pdf).grid, pdf.moduleWidth, pdf.moduleWidth * pdf.rowHeight, quietModules, 0);
}

Bitmap barcodeBitmap(const BarcodeRequest& barcode, int quietModules) {
    // A 1-D symbol is one row of modules drawn height dots high.
    const enc::ModuleGrid grid = barcodeSymbol(barcode).grid;
    return drawModules(grid, barcode.moduleWidth, std::max(1, barcode.height / grid.height), quietModules, 0);
}

}  // namespace tilloro::receipt
