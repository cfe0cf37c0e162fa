// The receipt library's inputs: UTF-8 text (valid or not) laid out in a
// table (boxed, its cells spanning columns) and wrapped, image files (PNG, JPEG, or data that only starts like
// one; huge sizes), profile text, and symbol data, checked for the printer
// and for drawing as an image. The first byte picks the input, the second
// the styles, the dither, the width or the symbol; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TilloroReceipt.h"

namespace {

void text(const std::string& input, uint8_t options) {
    TilloroReceipt r(TilloroReceiptProfile::builtin(options & 1 ? "58mm" : "80mm"));
    r.style(TL_STYLE_FONT, (options >> 1) & 1).style(TL_STYLE_WIDTH, 1 + ((options >> 2) & 7));
    r.text(input);
    const size_t half = input.size() / 2;
    r.leftRight(input.substr(0, half), input.substr(half), ".");
    r.columns({{0, TL_ALIGN_LEFT}, {static_cast<int>(options >> 5), TL_ALIGN_RIGHT}});
    try {
        r.row({input.substr(0, half), input.substr(half)});
    } catch (const TilloroReceiptError&) {  // columns wider than the line
    }
    // The same in a box, clipped, cut or wrapped, in the cells' styles, and across both columns.
    r.tableBorder(options % 3, (options >> 4) & 1).columnLayout(0, (options >> 2) % 3, (options >> 5) % 3);
    try {
        r.cellRow({{input.substr(0, half), 1, -1, options & 7}, {input.substr(half)}}).tableRule();
        r.cellRow({{input, 2, (options >> 6) - 1}}).tableEnd();
    } catch (const TilloroReceiptError&) {  // columns and box wider than the line
    }
}

void image(const std::string& input, uint8_t options) {
    TilloroReceipt r;
    r.imageData(input, (options >> 2) * 16, options & 3);
}

// options: bits 0-2 the symbol (QR, PDF417, then the barcode types), 3-4
// the module size or error correction, 5 whether the printer draws it, 6
// the newer symbols (micro QR, PDF417 with rows, CODE93, GS1-128, GS1
// DataBar) in place of the classic ones.
void symbol(const std::string& input, uint8_t options) {
    TilloroReceiptProfile profile = TilloroReceiptProfile::builtin("58mm");
    profile.qr = profile.pdf417 = profile.barcodes = profile.gs1 = profile.microQr = (options >> 5) & 1;
    TilloroReceipt r(profile);
    const int size = 1 + ((options >> 3) & 3);
    const bool newer = (options >> 6) & 1;
    static const int kBarcodes[] = {TL_BARCODE_EAN13, TL_BARCODE_UPC_E, TL_BARCODE_CODE39,
                                    TL_BARCODE_CODE128, TL_BARCODE_CODABAR, TL_BARCODE_ITF};
    static const int kNewer[] = {TL_BARCODE_CODE93, TL_BARCODE_GS1_128, TL_BARCODE_DATABAR,
                                 TL_BARCODE_DATABAR_LIMITED, TL_BARCODE_DATABAR_EXPANDED, TL_BARCODE_GS1_128};
    try {
        switch (options & 7) {
        case 0: newer ? r.qrModel(input, TL_QR_MICRO, size * 3, size - 1) : r.qr(input, size * 3, size - 1); break;
        case 1: newer ? r.pdf417Rows(input, size, size * 4, size * 2, 2, size + 1) : r.pdf417(input, 0, size * 2, 2); break;
        default: r.barcode((newer ? kNewer : kBarcodes)[(options & 7) - 2], input, 50, 2); break;
        }
    } catch (const TilloroReceiptError& e) {
        if (e.code() != TL_ERROR_BAD_ARGUMENT && e.code() != TL_ERROR_NOT_SUPPORTED) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    try {
        switch (data[0] % 4) {
        case 0: text(input, data[1]); break;
        case 1: image(input, data[1]); break;
        case 2: TilloroReceipt(TilloroReceiptProfile::parse(input)).line(input); break;
        default: symbol(input, data[1]); break;
        }
    } catch (const TilloroReceiptError&) {  // refused input: fine
    }
    return 0;
}
