// Renders an ESC/POS job as a thermal printer lays it out: text in the
// 12x24 font A and 9x17 font B with the print modes receipts use, in the
// code pages of ESC t, in kanji mode or in UTF-8; raster and column bit
// images and the graphics buffer to the dot; QR codes, PDF417 and 1-D
// barcodes; feeds and cuts. The picture is one dot per pixel, as wide as the paper, and as
// long as the job made it.
//
// Real-time commands are not drawn; drawer pulses, and every command the
// renderer knows but does not draw, are noted. A command it does not know
// is noted too: one that carries its length is skipped whole, any other is
// marked on the paper. A job may be cut off or be garbage: it is drawn up
// to where it stops making sense, and never makes the renderer fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tilloro::render {

constexpr int kPaperWidth80mm = 576;  // dots at 203 dpi
constexpr int kPaperWidth58mm = 384;
// Longest paper drawn for one job (about 5 m); a job that feeds further is
// cut off there.
constexpr int kMaxPaperLength = 40000;

// The paper: one byte per dot, row by row, 1 for black.
struct Paper {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;

    bool black(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               dots[static_cast<std::size_t>(y) * width + x] != 0;
    }
};

// Which double-byte encoding kanji mode (FS &) speaks: a printer model's.
// Japanese models switch between JIS and Shift JIS with FS C.
enum class KanjiModel { Japanese, SimplifiedChinese, TraditionalChinese, Korean };

struct RenderOptions {
    int paperWidth = kPaperWidth80mm;
    KanjiModel kanji = KanjiModel::Japanese;
};

struct RenderedJob {
    Paper paper;
    int cuts = 0;
    std::vector<std::string> notes;  // drawer pulses, unknown commands, ...
    // Characters, images and symbols drawn. Once the paper limit is
    // reached the rest of the job is not read (and a note says so).
    long drawn = 0;
    bool paperEnded = false;
};

RenderedJob renderJob(const std::string& job, const RenderOptions& options = {});

// Writes the paper as a 1-bit greyscale PNG; false with error set if not.
bool writePng(const Paper& paper, const std::string& path, std::string& error);

}  // namespace tilloro::render
