/*
 * Turns grey pixels into the byte strings that make a receipt printer print a picture. Grey comes
 * in through the colour conversions, may be resized and gamma-corrected while it still has 256
 * levels, and then toBitmap reduces it to one bit per dot. One of three command writers cuts that
 * bitmap into horizontal pieces from the top down and puts a header before each. The functions
 * share no state: each builds its result from its arguments, so what one returns is passed to the
 * next.
 */
#include "image.h"

#include <algorithm>
#include <cmath>

namespace tilloro::receipt {

namespace {

// Low byte first: 576 (0x0240) becomes 0x40 0x02. Bits above the sixteenth are dropped, so callers
// must keep n within 0..65535.
std::string le16(int n) { return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)}; }

// Rows [top, top + rows) of bitmap as bytes.
std::string rowsOf(const Bitmap& bitmap, int top, int rows) {
    // No range check here: top + rows must not pass the bitmap's height, which the callers ensure
    // by cutting the last band short.
    const size_t from = static_cast<size_t>(top) * bitmap.bytesPerRow();
    const size_t size = static_cast<size_t>(rows) * bitmap.bytesPerRow();
    return std::string(reinterpret_cast<const char*>(bitmap.bits.data()) + from, size);
}

// Rows per command so that one holds at most bandBytes of image data.
int bandRows(const Bitmap& bitmap, int bandBytes, int maxRows) {
    // A bitmap 576 dots wide has 72 bytes a row, so 4096 bytes allow 56 rows. At least one row is
    // always given, even if it alone exceeds bandBytes, since a step of 0 would keep the callers'
    // loops from advancing.
    return std::clamp(bandBytes / std::max(1, bitmap.bytesPerRow()), 1, maxRows);
}

// Error diffusion: each pixel's error spread to its neighbours by weights
// (dx, dy, weight) over divisor. Integers, so every platform agrees.
struct Spread {
    int dx, dy, weight;
};

// Pixels are visited left to right, top to bottom, so spreads may only point right or to lower
// rows; an error sent to a pixel already decided would be lost.
Bitmap diffuse(const GreyImage& image, const Spread* spreads, int count, int divisor) {
    Bitmap out{image.width, image.height, {}};
    out.bits.assign(static_cast<size_t>(out.bytesPerRow()) * image.height, 0);
    // Wider than the source bytes because collected error takes levels below 0 and above 255,
    // where uint8_t would wrap.
    std::vector<int> level(image.pixels.begin(), image.pixels.end());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int old = level[static_cast<size_t>(y) * image.width + x];
            const int chosen = old < 128 ? 0 : 255;
            if (chosen == 0) out.set(x, y);
            // A level of 100 prints black and leaves +100, of which 7/16 (43) lightens the right
            // neighbour; 200 stays white and leaves -55, which darkens it by 24.
            const int error = old - chosen;
            for (int i = 0; i < count; ++i) {
                const int nx = x + spreads[i].dx, ny = y + spreads[i].dy;
                // Error that would fall outside the image is dropped. There is no test for ny
                // below 0 because no spread has a negative dy.
                if (nx < 0 || nx >= image.width || ny >= image.height) continue;
                level[static_cast<size_t>(ny) * image.width + nx] += error * spreads[i].weight / divisor;
            }
        }
    }
    return out;
}

}  // namespace

void checkImageSize(long long width, long long height) {
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                                  "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels; at most " + std::to_string(kMaxImageSide) + " each way are taken");
    // The sides are checked first, so this product cannot overflow. 8192 x 8192 passes that check
    // but fails here, at twice the permitted total.
    if (width * height > kMaxImagePixels)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the image is " + std::to_string(width) + " x " +
                                                             std::to_string(height) + " pixels; at most " +
                                                             std::to_string(kMaxImagePixels) + " in all are taken");
}

uint8_t greyOfCmyk(unsigned c, unsigned m, unsigned y, unsigned k, bool adobeInverted) {
    if (!adobeInverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    // Now 255 is no ink: each of red, green and blue is what its ink and
    // the black leave of the paper.
    return greyOfRgb(c * k / 255, m * k / 255, y * k / 255);
}

GreyImage scaleTo(const GreyImage& image, int width) {
    if (width == image.width || image.width == 0) return image;
    GreyImage out;
    out.width = width;
    out.height = std::max(1, static_cast<int>(static_cast<long long>(image.height) * width / image.width));
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        // The source rows and columns [from, to) this dot covers.
        const int y0 = static_cast<int>(static_cast<long long>(y) * image.height / out.height);
        // When growing, both ends can round to the same row; the max keeps one source row, so the
        // divisor below is never 0. From 2 rows to 5, dots 0 to 2 read row 0 and dots 3 and 4 read
        // row 1.
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height / out.height));
        for (int x = 0; x < out.width; ++x) {
            const int x0 = static_cast<int>(static_cast<long long>(x) * image.width / out.width);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width / out.width));
            long long sum = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) sum += image.pixels[static_cast<size_t>(sy) * image.width + sx];
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                static_cast<uint8_t>(sum / (static_cast<long long>(y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

GreyImage greyOfRgba(const unsigned char* pixels, int width, int height, int stride) {
    GreyImage out{width, height, {}};
    out.pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Each row starts from stride, not from where the last one ended, so padding after the
        // pixels is skipped.
        const unsigned char* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x, p += 4) {
            // Over white: each channel weighted by alpha, the paper by the rest.
            auto over = [a = p[3]](unsigned c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
            out.pixels.push_back(greyOfRgb(over(p[0]), over(p[1]), over(p[2])));
        }
    }
    return out;
}

GreyImage withGamma(GreyImage image, double gamma) {
    if (gamma == 1.0) return image;
    uint8_t level[256];
    // One table entry per level spares a pow for each pixel. With a positive gamma 0 and 255 stay
    // put; gamma 2 takes 128 to 64, so values above 1 darken.
    for (int g = 0; g < 256; ++g) level[g] = static_cast<uint8_t>(std::lround(255.0 * std::pow(g / 255.0, gamma)));
    for (uint8_t& p : image.pixels) p = level[p];
    return image;
}

Bitmap turnedHalfway(const Bitmap& bitmap) {
    Bitmap out{bitmap.width, bitmap.height, {}};
    out.bits.assign(bitmap.bits.size(), 0);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            if (bitmap.black(x, y)) out.set(bitmap.width - 1 - x, bitmap.height - 1 - y);
    return out;
}

Bitmap toBitmap(const GreyImage& image, int dither, int threshold) {
    static constexpr Spread kFloydSteinberg[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    static constexpr Spread kAtkinson[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    if (dither == TL_DITHER_FLOYD_STEINBERG) return diffuse(image, kFloydSteinberg, 4, 16);
    // The six weights add up to 6 of 8, so a quarter of each error is deliberately not passed on;
    // Floyd-Steinberg's add up to the full 16.
    if (dither == TL_DITHER_ATKINSON) return diffuse(image, kAtkinson, 6, 8);
    Bitmap out{image.width, image.height, {}};
    out.bits.assign(static_cast<size_t>(out.bytesPerRow()) * image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int grey = image.pixels[static_cast<size_t>(y) * image.width + x];
            // Ordered: thresholds 8, 24, ... 248 spread over each 4x4 block.
            const int level = dither == TL_DITHER_ORDERED ? kBayer[y % 4][x % 4] * 16 + 8 : threshold;
            // Strictly below: at threshold 128, 127 is black and 128 white. In ordered mode
            // threshold is ignored, and grey 128 blackens 8 dots of each 16.
            if (grey < level) out.set(x, y);
        }
    }
    return out;
}

std::string rasterCommands(const Bitmap& bitmap, int bandBytes) {
    std::string out;
    const int step = bandRows(bitmap, bandBytes, 256);
    for (int top = 0; top < bitmap.height; top += step) {
        const int rows = std::min(step, bitmap.height - top);
        // The explicit length 4 keeps the zero byte, at which a plain literal would end. Width is
        // given in bytes here, while the other two forms give it in dots.
        out += std::string("\x1d\x76\x30\x00", 4) + le16(bitmap.bytesPerRow()) + le16(rows);
        out += rowsOf(bitmap, top, rows);
    }
    return out;
}

std::string columnCommands(const Bitmap& bitmap, bool eightDot) {
    // ESC * m: 8-dot (m 1) or 24-dot (m 33) double density stripes, each
    // column top to bottom; the line spacing is the stripe's height while
    // they print, so the stripes touch.
    const int stripe = eightDot ? 8 : 24;
    std::string out = std::string("\x1b\x33", 2) + static_cast<char>(stripe);
    for (int top = 0; top < bitmap.height; top += stripe) {
        out += std::string("\x1b\x2a", 2) + static_cast<char>(eightDot ? 1 : 33) + le16(bitmap.width);
        for (int x = 0; x < bitmap.width; ++x) {
            for (int group = 0; group < stripe / 8; ++group) {
                unsigned char byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int y = top + group * 8 + bit;
                    // Rows below the bitmap's end stay white, filling up the last stripe: at
                    // height 100, the fifth 24-dot stripe has only 4 real rows.
                    if (y < bitmap.height && bitmap.black(x, y)) byte |= static_cast<unsigned char>(0x80 >> bit);
                }
                out += static_cast<char>(byte);
            }
        }
        out += '\n';
    }
    return out + "\x1b\x32";  // the default line spacing again
}

std::string graphicsCommands(const Bitmap& bitmap, int bandBytes) {
    // GS ( L fn 112 stores a band in the print buffer (monochrome, scale
    // 1x1, colour 1), fn 50 prints it. One command holds at most 65535
    // bytes, so bands stay below that whatever the profile says.
    std::string out;
    const int step = bandRows(bitmap, std::min(bandBytes, 65000), 1200);
    for (int top = 0; top < bitmap.height; top += step) {
        const int rows = std::min(step, bitmap.height - top);
        const std::string data = rowsOf(bitmap, top, rows);
        // The length counts the 10 parameter bytes after it as well as the data: six fixed, two of
        // width, two of rows. For 56 rows of 72 bytes that is 4042.
        out += std::string("\x1d\x28\x4c", 3) + le16(static_cast<int>(data.size()) + 10) +
               std::string("\x30\x70\x30\x01\x01\x31", 6) + le16(bitmap.width) + le16(rows) + data;
        // Each band is printed before the next is stored.
        out += std::string("\x1d\x28\x4c\x02\x00\x30\x32", 7);
    }
    return out;
}

}  // namespace tilloro::receipt
