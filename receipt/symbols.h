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

// Throws BAD_ARGUMENT when the symbology cannot take the data: its
// characters, its length, and the check digit of EAN-13, EAN-8, UPC-A and
// UPC-E when the data has one.
void checkBarcode(const BarcodeRequest& barcode);

// CODE128 data with the code set selectors the printer takes ({A {B {C,
// "{{" for a brace): set C for runs of digits, B for text, A for control
// characters.
std::string code128Sets(const std::string& ascii);

std::string qrCommands(const std::string& data, int moduleSize, int level);
std::string pdf417Commands(const std::string& data, int columns, int level, int moduleWidth);
std::string barcodeCommands(const BarcodeRequest& barcode);

// How many modules wide the symbol is, as its encoder makes it (a QR code
// with its quiet zone, as drawn): the same measure whether the printer
// draws the symbol or it is drawn as an image. Throw BAD_ARGUMENT for data
// the symbol cannot hold at the error correction level; 0 where this build
// has no encoder (the printer is then left to judge the symbol).
int qrModules(const std::string& data, int level);
int pdf417Modules(const std::string& data, int columns, int level);
int barcodeModules(const BarcodeRequest& barcode);

// The symbols as bitmaps, modules scaled to dots. Throw NOT_SUPPORTED
// where this build has no encoder, BAD_ARGUMENT for data it refuses.
Bitmap qrBitmap(const std::string& data, int moduleSize, int level);
Bitmap pdf417Bitmap(const std::string& data, int columns, int level, int moduleWidth);
Bitmap barcodeBitmap(const BarcodeRequest& barcode);

}  // namespace tilloro::receipt
