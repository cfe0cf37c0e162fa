// Builds without libqrencode and zint (the Windows cross build, where
// Debian has neither for MinGW) cannot draw symbols as images.
#include "symbols.h"

namespace tilloro::receipt {

namespace {
[[noreturn]] void missing(const char* what) {
    throw TilloroReceiptError(TL_ERROR_NOT_SUPPORTED, std::string("the printer draws no ") + what +
                                                          " and this build cannot draw one as an image");
}
}  // namespace

// No encoder to measure with: the printer judges its own symbols.
int qrModules(const QrRequest&) { return 0; }
int pdf417Modules(const Pdf417Request&) { return 0; }
int barcodeModules(const BarcodeRequest&) { return 0; }

Bitmap qrBitmap(const QrRequest& qr, int) { missing(qrKind(qr.model)); }
Bitmap pdf417Bitmap(const Pdf417Request&, int) { missing("PDF417 symbols"); }
Bitmap barcodeBitmap(const BarcodeRequest& barcode, int) { missing(barcodeKind(barcode.type)); }

}  // namespace tilloro::receipt
