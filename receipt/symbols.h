// QR codes, PDF417 and 1-D barcodes: checking their data, the printer's
// own commands for them, and (symbol_image*.cpp) drawing them as images for
// printers that lack them.
#pragma once

#include <string>

#include "image.h"

namespace tilloro::receipt {

struct BarcodeRequest {
    int type;            // TL_BARCODE_...
    std::string data;    // as the caller gave it
    int height;
    int moduleWidth;
    int hri;
};

// Throws BAD_ARGUMENT when the symbology cannot take the data.
void checkBarcode(const BarcodeRequest& barcode);

// CODE128 data with the code set selectors the printer takes ({A {B {C,
// "{{" for a brace): set C for runs of digits, B for text, A for control
// characters.
std::string code128Sets(const std::string& ascii);

std::string qrCommands(const std::string& data, int moduleSize, int level);
std::string pdf417Commands(const std::string& data, int columns, int level, int moduleWidth);
std::string barcodeCommands(const BarcodeRequest& barcode);

// The symbols as bitmaps, modules scaled to dots. Throw NOT_SUPPORTED
// where this build has no encoder, BAD_ARGUMENT for data it refuses.
Bitmap qrBitmap(const std::string& data, int moduleSize, int level);
Bitmap pdf417Bitmap(const std::string& data, int columns, int level, int moduleWidth);
Bitmap barcodeBitmap(const BarcodeRequest& barcode);

}  // namespace tilloro::receipt
