// Images for the printer: grey pixels read from PNG or JPEG, scaled,
// made black and white, and written in the form the printer takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TilloroReceipt.h"

namespace tilloro::receipt {

// The largest image read or made, each way.
constexpr int kMaxImageSide = 8192;

// Budgets for reading a PNG or JPEG file, against files made to exhaust
// the decoder: the pixels an image may have in all, the scans of a
// progressive JPEG (encoders make about 10), and the memory the JPEG
// decoder may take for itself.
constexpr long long kMaxImagePixels = 8192LL * 4096;
constexpr int kMaxJpegScans = 100;
constexpr long kMaxJpegMemory = 128L << 20;

// The reason a JPEG cut short is refused for, on every system.
constexpr const char* kJpegCutReason =
    "the data ends before the image does (a cut file, or a frame header claiming more than the data holds)";

// Throws BAD_ARGUMENT for an image file of these pixels: none, over
// kMaxImageSide either way, or over kMaxImagePixels.
void checkImageSize(long long width, long long height);

// Converts a JPEG's CMYK pixel (inverted, 255 no ink, as Adobe writes it
// and libjpeg and WIC pass it on, when adobeInverted) to grey.
uint8_t greyOfCmyk(unsigned c, unsigned m, unsigned y, unsigned k, bool adobeInverted);

// Grey of 8-bit red, green and blue, the same weights on every system.
inline uint8_t greyOfRgb(unsigned r, unsigned g, unsigned b) {
    return static_cast<uint8_t>((r * 299u + g * 587u + b * 114u) / 1000u);
}

// 8-bit grey, 0 black, 255 white, row by row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One bit per dot, rows of (width + 7) / 8 bytes, most significant bit
// left, 1 for black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    int bytesPerRow() const { return (width + 7) / 8; }
    bool black(int x, int y) const {
        return (bits[static_cast<size_t>(y) * bytesPerRow() + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(int x, int y) {
        bits[static_cast<size_t>(y) * bytesPerRow() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
};

// Reads a PNG or JPEG file's bytes (the platform seam: image_decode.cpp
// with libpng and libjpeg, image_decode_none.cpp where they are missing).
// Throws TilloroReceiptError: BAD_ARGUMENT for data that is no such image
// or too large, NOT_SUPPORTED where this build reads none.
GreyImage decodeImage(const std::string& fileBytes);

// Scaled to width dots wide (the height in proportion): an average of the
// pixels each dot covers when shrinking, the nearest pixel when growing.
GreyImage scaleTo(const GreyImage& image, int width);

// Black and white by one of the TL_DITHER_... methods; TL_DITHER_THRESHOLD
// makes the dots below threshold black.
Bitmap toBitmap(const GreyImage& image, int dither, int threshold = 128);

// Red, green, blue and alpha pixels (rows of stride bytes) put on white
// paper by their alpha, as grey.
GreyImage greyOfRgba(const unsigned char* pixels, int width, int height, int stride);

// Each grey level g (0..1) made g to the power gamma.
GreyImage withGamma(GreyImage image, double gamma);

// The bitmap turned 180 degrees.
Bitmap turnedHalfway(const Bitmap& bitmap);

// The printer's commands for bitmap, in the profile's form, each command
// at most bandBytes of image data.
std::string rasterCommands(const Bitmap& bitmap, int bandBytes);          // GS v 0
std::string columnCommands(const Bitmap& bitmap, bool eightDot);          // ESC *
std::string graphicsCommands(const Bitmap& bitmap, int bandBytes);        // GS ( L

}  // namespace tilloro::receipt
