// Images: column bit images (ESC *), raster images (GS v 0) and the
// graphics buffer (GS ( L / GS 8 L), drawn dot for dot.
#include <cstdio>

#include "printer.h"

namespace tilloro::render {

namespace {

// GS ( L function numbers.
constexpr int kCapacityRequest = 48;
constexpr int kDotDensity = 49;
constexpr int kPrintBuffered = 50;
constexpr int kNvRemaining = 51;
constexpr int kDownloadRemaining = 52;
constexpr int kStoreRaster = 112;
constexpr int kStoreColumns = 113;
constexpr int kMonochrome = 48;
constexpr int kFirstColour = 49;
constexpr int kColours = 4;
constexpr int kMaxGraphicsWidth = 2400;  // dots before scaling, as a printer's buffer takes
constexpr int kMaxGraphicsHeight = 2400;

}  // namespace

// ESC * m nL nH: one line of 8 or 24 dots high columns.
void Printer::columnImage() {
    const int m = param();
    const int columns = param16();
    if (columns < 0) return;
    if (m != 0 && m != 1 && m != 32 && m != 33) {
        pos_ -= 3;  // the bytes after ESC * are not an image header after all
        unknown("ESC", '*');
        return;
    }
    const int bytesPerColumn = m >= 32 ? 3 : 1;
    const int scaleX = (m == 0 || m == 32) ? 2 : 1;
    const int scaleY = m < 32 ? 3 : 1;
    const std::size_t wanted = static_cast<std::size_t>(columns) * bytesPerColumn;
    const std::size_t have = std::min(wanted, remaining());
    const int drawn = std::min(static_cast<int>(have / bytesPerColumn), (areaWidth() - cursorX_ + scaleX - 1) / scaleX);
    const unsigned char* data = at();
    skip(have);
    if (drawn <= 0) return;
    Piece p(drawn * scaleX, bytesPerColumn * 8 * scaleY);
    for (int c = 0; c < drawn; ++c) {
        for (int k = 0; k < bytesPerColumn * 8; ++k) {
            if (data[c * bytesPerColumn + k / 8] & (0x80 >> (k % 8))) p.fill(c * scaleX, k * scaleY, scaleX, scaleY);
        }
    }
    place(std::move(p), false);
}

// GS v 0 m xL xH yL yH: a raster image, printed at once.
void Printer::rasterImage() {
    const unsigned char* p;
    if (!params(6, p)) return;
    if (p[0] != '0' && p[0] != 0) {
        pos_ -= 6;
        unknown("GS", 'v');
        return;
    }
    const int m = p[1] & 0x03;  // 0..3 or '0'..'3'
    const std::size_t bytesPerRow = p[2] | (p[3] << 8);
    const std::size_t rows = p[4] | (p[5] << 8);
    const std::size_t have = std::min(bytesPerRow * rows, remaining());
    const unsigned char* data = at();
    skip(have);
    drawRaster(data, bytesPerRow, have, (m & 1) ? 2 : 1, (m & 2) ? 2 : 1);
}

// Rows of bytesPerRow bytes, the leftmost dot in the high bit, at the
// current alignment on a line of their own; a cut-off last row too.
void Printer::drawRaster(const unsigned char* data, std::size_t bytesPerRow, std::size_t have, int scaleX,
                         int scaleY) {
    if (bytesPerRow == 0) return;
    finishLine();
    ++out_.drawn;
    const int width = static_cast<int>(std::min<std::size_t>(bytesPerRow * 8 * scaleX, 1u << 20));
    const int x0 = alignedX(width, mode_.alignment);
    const int right = areaStart() + areaWidth();
    const std::size_t fullRows = (have + bytesPerRow - 1) / bytesPerRow;
    for (std::size_t row = 0; row < fullRows && y_ < kMaxPaperLength; ++row) {
        for (std::size_t b = 0; b < bytesPerRow && row * bytesPerRow + b < have; ++b) {
            const int bx = x0 + static_cast<int>(b) * 8 * scaleX;
            if (bx >= right) break;
            const unsigned char bits = data[row * bytesPerRow + b];
            for (int bit = 0; bit < 8; ++bit) {
                if (!(bits & (0x80 >> bit))) continue;
                for (int sy = 0; sy < scaleY; ++sy) {
                    for (int sx = 0; sx < scaleX; ++sx) {
                        const int x = bx + bit * scaleX + sx;
                        if (x < right) dot(x, y_ + sy);
                    }
                }
            }
        }
        advance(scaleY);
    }
}

// GS ( L / GS 8 L m fn ...: the graphics buffer is drawn; requests the
// printer answers, and graphics stored in the printer, are noted.
void Printer::graphics(const std::string& command, const std::string& body) {
    if (body.size() < 2) {
        note(command + " without its function is not drawn");
        return;
    }
    const int fn = static_cast<unsigned char>(body[1]);
    const std::string name = command + " function " + std::to_string(fn);
    switch (fn) {
    case kCapacityRequest: case kNvRemaining: case kDownloadRemaining:
        note(name + " is a request the printer answers; nothing is printed");
        break;
    case kDotDensity: noteOnce(name + " (dot density) is not drawn: images are drawn one dot per bit"); break;
    case kPrintBuffered: printGraphics(); break;
    case kStoreRaster: storeGraphics(body); break;
    case kStoreColumns: note(name + " (column-format graphics) is not drawn"); break;
    default:
        if (fn >= 64 && fn <= 69) note(name + " (NV graphics, kept in the printer) is not drawn");
        else if (fn >= 80 && fn <= 85) note(name + " (download graphics, kept in the printer) is not drawn");
        else note(name + " is not known; skipped, not drawn");
    }
}

// Function 112: m fn a bx by c xL xH yL yH d1..dk, one colour of a raster
// image kept until function 50 prints it.
void Printer::storeGraphics(const std::string& body) {
    if (body.size() < 10) {
        note("graphics (function 112) cut off before its size: ignored");
        return;
    }
    const auto b = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(body[i])); };
    const int tone = b(2), scaleX = b(3), scaleY = b(4), colour = b(5) - kFirstColour;
    const int width = b(6) | (b(7) << 8), height = b(8) | (b(9) << 8);
    if ((scaleX != 1 && scaleX != 2) || (scaleY != 1 && scaleY != 2) || colour < 0 ||
        colour >= kColours || width < 1 || width > kMaxGraphicsWidth || height < 1 || height > kMaxGraphicsHeight) {
        note("graphics (function 112) with parameters a printer refuses: ignored");
        return;
    }
    if (tone != kMonochrome) {
        note("multiple-tone graphics (function 112) are not drawn");
        return;
    }
    if (colour > 0) noteOnce("graphics in colour " + std::to_string(colour + 1) + " are drawn in black");
    const std::size_t bytesPerRow = (static_cast<std::size_t>(width) + 7) / 8;
    if (graphics_.width != width || graphics_.height != height) graphics_ = BufferedGraphics{};
    graphics_.width = width;
    graphics_.height = height;
    graphics_.scaleX = scaleX;
    graphics_.scaleY = scaleY;
    graphics_.planes.resize(kColours);
    std::vector<uint8_t>& plane = graphics_.planes[static_cast<std::size_t>(colour)];
    plane.assign(bytesPerRow * height, 0);  // what the job cut off stays white
    std::copy_n(body.begin() + 10, std::min(plane.size(), body.size() - 10), plane.begin());
}

// Function 50: the buffered colours, one over the other, then the buffer
// is empty.
void Printer::printGraphics() {
    if (graphics_.planes.empty()) return;
    const std::size_t bytesPerRow = (static_cast<std::size_t>(graphics_.width) + 7) / 8;
    std::vector<uint8_t> merged(bytesPerRow * graphics_.height, 0);
    for (const std::vector<uint8_t>& plane : graphics_.planes) {
        for (std::size_t i = 0; i < plane.size(); ++i) merged[i] |= plane[i];
    }
    const BufferedGraphics printed = std::move(graphics_);
    graphics_ = BufferedGraphics{};
    drawRaster(merged.data(), bytesPerRow, merged.size(), printed.scaleX, printed.scaleY);
}

}  // namespace tilloro::render
