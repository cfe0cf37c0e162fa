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

Bitmap qrBitmap(const std::string&, int, int) { missing("QR codes"); }
Bitmap pdf417Bitmap(const std::string&, int, int, int) { missing("PDF417 symbols"); }
Bitmap barcodeBitmap(const BarcodeRequest&) { missing("barcodes"); }

}  // namespace tilloro::receipt
