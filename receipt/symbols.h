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

struct QrRequest {
    std::string data;
    int model;           // TL_QR_MODEL_1, TL_QR_MODEL_2, TL_QR_MICRO
    int moduleSize;
    int level;
};

struct Pdf417Request {
    std::string data;
    int columns;         // 0: automatic
    int rows;            // 0: automatic
    int level;
    int moduleWidth;
    int rowHeight;       // in modules
};

// Throws BAD_ARGUMENT when the symbology cannot take the data: its
// characters, its length, and the check digit of EAN-13, EAN-8, UPC-A,
// UPC-E, and of a GTIN (AI 01) when the data has one.
void checkBarcode(const BarcodeRequest& barcode);
void checkQr(const QrRequest& qr);
void checkPdf417(const Pdf417Request& pdf);

// CODE128 data with the code set selectors the printer takes ({A {B {C,
// "{{" for a brace): set C for runs of digits, B for text, A for control
// characters.
std::string code128Sets(const std::string& ascii);

// Whether the symbology is one of the GS1 ones newer printers add to GS k
// (GS1-128, GS1 DataBar).
bool isGs1Barcode(int type);

// What a printer lacking the symbol lacks, for notes and refusals: "QR
// codes", "micro QR codes"; "barcodes", "CODE93 barcodes", "GS1 barcodes".
const char* qrKind(int model);
const char* barcodeKind(int type);

// The data as an encoder takes it (a DataBar GTIN without its check
// digit), and the text printed beside bars drawn as an image (a DataBar
// GTIN as "(01)" and its 14 digits).
std::string barcodeEncoderData(const BarcodeRequest& barcode);
std::string barcodeText(const BarcodeRequest& barcode);

std::string qrCommands(const QrRequest& qr);
std::string pdf417Commands(const Pdf417Request& pdf);
std::string barcodeCommands(const BarcodeRequest& barcode);

// How many modules wide the symbol is, as its encoder makes it (a QR code
// with its quiet zone, as drawn): the same measure whether the printer
// draws the symbol or it is drawn as an image. Throw BAD_ARGUMENT for data
// the symbol cannot hold at the error correction level; 0 where this build
// has no encoder, or none for the symbol (QR model 1): the printer is then
// left to judge the symbol.
int qrModules(const QrRequest& qr);
int pdf417Modules(const Pdf417Request& pdf);
int barcodeModules(const BarcodeRequest& barcode);

// The symbols as bitmaps, modules scaled to dots, with quietModules of
// white on the left and right. Throw NOT_SUPPORTED where this build has no
// encoder, BAD_ARGUMENT for data it refuses.
Bitmap qrBitmap(const QrRequest& qr, int quietModules);
Bitmap pdf417Bitmap(const Pdf417Request& pdf, int quietModules);
Bitmap barcodeBitmap(const BarcodeRequest& barcode, int quietModules);

// The quiet zone QR codes keep around them: 4 modules (drawn QR codes and
// the width check count it).
constexpr int kQrQuietModules = 4;

}  // namespace tilloro::receipt
