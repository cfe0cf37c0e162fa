// Symbols drawn as images for printers without them: QR codes from
// libqrencode, PDF417 and 1-D barcodes from zint, as module grids scaled
// to dots.
#include <qrencode.h>
#include <zint.h>

#include <memory>

#include "symbols.h"

namespace tilloro::receipt {

namespace {

constexpr int kQuietModules = 4;  // white around a QR code

// A grid of modules, each moduleWidth x moduleHeight dots, left to right
// from the first column.
template <typename Dark>
Bitmap drawModules(int columns, int rows, int moduleWidth, int moduleHeight, int margin, Dark dark) {
    Bitmap out{(columns + 2 * margin) * moduleWidth, (rows + 2 * margin) * moduleHeight, {}};
    if (out.width > kMaxImageSide || out.height > kMaxImageSide)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the symbol is too large to draw");
    out.bits.assign(static_cast<size_t>(out.bytesPerRow()) * out.height, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (dark(c, r))
                for (int y = 0; y < moduleHeight; ++y)
                    for (int x = 0; x < moduleWidth; ++x)
                        out.set((c + margin) * moduleWidth + x, (r + margin) * moduleHeight + y);
    return out;
}

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintSymbol = std::unique_ptr<zint_symbol, ZintDeleter>;

ZintSymbol zintEncode(int symbology, const std::string& data, int option1, int option2) {
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol) throw std::bad_alloc();
    symbol->symbology = symbology;
    symbol->option_1 = option1;
    symbol->option_2 = option2;
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) >= ZINT_ERROR)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("cannot encode the symbol: ") + symbol->errtxt);
    return symbol;
}

Bitmap zintBitmap(const zint_symbol& s, int moduleWidth, int rowHeight) {
    // A 1-D symbol is one row of modules drawn rowHeight dots high.
    return drawModules(s.width, s.rows, moduleWidth, rowHeight, 0, [&](int c, int r) {
        return (s.encoded_data[r][c >> 3] >> (c & 7)) & 1;
    });
}

using QrSymbol = std::unique_ptr<QRcode, void (*)(QRcode*)>;

QrSymbol qrEncode(const std::string& data, int level) {
    QRcode* code = QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()),
                                     0, static_cast<QRecLevel>(level));
    if (!code) {
        static const char kLevels[] = "LMQH";
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::to_string(data.size()) +
                                                             " bytes do not fit in a QR code at error correction level " +
                                                             kLevels[level & 3]);
    }
    return QrSymbol(code, QRcode_free);
}

int zintSymbology(int type) {
    switch (type) {
    case TL_BARCODE_UPC_A: return BARCODE_UPCA;
    case TL_BARCODE_UPC_E: return BARCODE_UPCE;
    case TL_BARCODE_EAN13: case TL_BARCODE_EAN8: return BARCODE_EANX;
    case TL_BARCODE_CODE39: return BARCODE_CODE39;
    case TL_BARCODE_ITF: return BARCODE_C25INTER;
    case TL_BARCODE_CODABAR: return BARCODE_CODABAR;
    default: return BARCODE_CODE128;
    }
}

}  // namespace

int qrModules(const std::string& data, int level) { return qrEncode(data, level)->width + 2 * kQuietModules; }

int pdf417Modules(const std::string& data, int columns, int level) {
    return zintEncode(BARCODE_PDF417, data, level, columns)->width;
}

int barcodeModules(const BarcodeRequest& barcode) {
    return zintEncode(zintSymbology(barcode.type), barcode.data, 0, 0)->width;
}

Bitmap qrBitmap(const std::string& data, int moduleSize, int level) {
    const QrSymbol code = qrEncode(data, level);
    const int side = code->width;
    return drawModules(side, side, moduleSize, moduleSize, kQuietModules,
                       [&](int c, int r) { return code->data[r * side + c] & 1; });
}

Bitmap pdf417Bitmap(const std::string& data, int columns, int level, int moduleWidth) {
    return zintBitmap(*zintEncode(BARCODE_PDF417, data, level, columns), moduleWidth, moduleWidth * 3);
}

Bitmap barcodeBitmap(const BarcodeRequest& barcode) {
    // zint adds CODE39's stars and takes CODABAR's start and stop as given.
    return zintBitmap(*zintEncode(zintSymbology(barcode.type), barcode.data, 0, 0), barcode.moduleWidth,
                      barcode.height);
}

}  // namespace tilloro::receipt
