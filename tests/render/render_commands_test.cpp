// The renderer on jobs written by hand from the command descriptions, as
// other encoders write them: length-prefixed commands it does not draw,
// the graphics buffer, every code page and national character set, kanji
// mode, PDF417 and micro QR read back, and the paper limit.
#include <gtest/gtest.h>

#define ZX_USE_UTF8
#include "zxing_read.h"

#include <string>
#include <vector>

#include "render_test_support.h"

using namespace tilloro::render::testing_support;
using tilloro::render::RenderedJob;

namespace {

const std::string kFs = "\x1c";

std::string le32(long n) { return le16(static_cast<int>(n & 0xffff)) + le16(static_cast<int>(n >> 16)); }

bool noted(const RenderedJob& job, const std::string& part) {
    for (const std::string& note : job.notes) {
        if (note.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string allNotes(const RenderedJob& job) {
    std::string all;
    for (const std::string& note : job.notes) all += note + "\n";
    return all;
}

// ---- Length-prefixed commands ------------------------------------------------

struct SkippedCase {
    const char* name;
    std::string command;
    const char* noted;
};
void PrintTo(const SkippedCase& c, std::ostream* os) { *os << c.name; }

class LengthPrefixed : public testing::TestWithParam<SkippedCase> {};

// Its bytes must not land on the paper as text or as a box.
TEST_P(LengthPrefixed, IsSkippedWholeAndNoted) {
    const SkippedCase& c = GetParam();
    const RenderedJob job = renderJob("HA" + c.command + "HA\n");
    EXPECT_EQ(job.paper.dots, render("HAHA\n").dots);
    EXPECT_TRUE(noted(job, c.noted)) << allNotes(job);
}

const SkippedCase kSkippedCases[] = {
    {"FsParenAFontC", kFs + "(A" + le16(2) + "0" + byte(2), "FS ( A"},  // kanji font C: not drawn
    {"EscParenA", kEsc + "(A" + le16(4) + "0AAA", "ESC ( A"},
    {"GsParenE", kGs + "(E" + le16(5) + "\x03\x01HAH", "GS ( E"},
    {"GsParenH", kGs + "(H" + le16(6) + "0" + "0" + "0TLX", "GS ( H"},
    {"GsParenZeroLength", kGs + "(N" + le16(0), "GS ( N"},
    {"Gs8K", kGs + "8K" + le32(6) + "0AHHHH", "GS 8 K"},
    {"UnknownSymbol", kGs + "(k" + le16(3) + "5" + "Q" + "0", "Aztec"},
    {"NvGraphicsPrint", kGs + "(L" + le16(6) + "0EAA" + byte(1) + byte(1), "NV graphics"},
};
INSTANTIATE_TEST_SUITE_P(Commands, LengthPrefixed, testing::ValuesIn(kSkippedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LengthPrefixedCutOff, ConsumesTheRestOfTheJob) {
    for (const std::string& prefix : {kGs + "(E", kFs + "(A", kEsc + "(A", kGs + "8L"}) {
        const bool long4 = prefix == kGs + "8L";
        const RenderedJob job = renderJob("HA\n" + prefix + (long4 ? le32(1000) : le16(1000)) + "HELLO\n");
        EXPECT_EQ(job.paper.dots, render("HA\n").dots) << prefix;
        EXPECT_TRUE(noted(job, "announces 1000 bytes")) << allNotes(job);
    }
}

// ---- The paper limit ---------------------------------------------------------

// Feeds to the end of the longest paper the renderer draws.
std::string toThePaperLimit() {
    std::string job = "HA\n";
    for (int fed = 0; fed < tilloro::render::kMaxPaperLength; fed += 255) job += kEsc + "J" + byte(255);
    return job;
}

TEST(PaperLimit, NothingPastItIsDrawnOrRead) {
    const std::string full = toThePaperLimit();
    const RenderedJob atLimit = renderJob(full);
    std::string text = kGs + "!" + byte(0x77);  // eight times wide and high
    while (text.size() < 20000) text += "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n";
    const std::string qr = kGs + "(k" + le16(3) + "1Q0";
    std::string qrs = kGs + "(k" + le16(3) + "1C" + byte(16) + kGs + "(k" + le16(53) + "1P0" + std::string(50, 'Q');
    while (qrs.size() < 19000) qrs += qr;
    for (const std::string& tail : {text, qrs}) {
        const RenderedJob past = renderJob(full + tail);
        EXPECT_TRUE(past.paperEnded);
        EXPECT_EQ(past.drawn, atLimit.drawn);  // not a glyph or symbol more
        EXPECT_EQ(past.paper.height, tilloro::render::kMaxPaperLength);
        EXPECT_TRUE(noted(past, "paper limit")) << allNotes(past);
    }
    EXPECT_GT(renderJob(text).drawn, 100);  // before the limit the same text is drawn
}

// ---- The graphics buffer -----------------------------------------------------

// GS ( L function 112 (or GS 8 L) for a raster image, then function 50.
std::string bufferedGraphics(const std::string& rows, int width, int height, int scaleX, int scaleY, bool long8,
                             int colour = '1') {
    const std::string body = "0p0" + byte(scaleX) + byte(scaleY) + byte(colour) + le16(width) + le16(height) + rows;
    const std::string store = long8 ? kGs + "8L" + le32(static_cast<long>(body.size())) + body
                                    : kGs + "(L" + le16(static_cast<int>(body.size())) + body;
    return store + kGs + "(L" + le16(2) + "02";
}

struct GraphicsCase {
    const char* name;
    int scaleX, scaleY;
    bool long8;
    int alignment;
};
void PrintTo(const GraphicsCase& c, std::ostream* os) { *os << c.name; }

class GraphicsBuffer : public testing::TestWithParam<GraphicsCase> {};

TEST_P(GraphicsBuffer, PrintsAsTheSameRasterImage) {
    const GraphicsCase& c = GetParam();
    const std::string rows = "\xf0\x0f\xaa\x55\x81\x18";  // 16 x 3 dots
    const std::string align = kEsc + "a" + byte(c.alignment);
    const int m = (c.scaleX == 2 ? 1 : 0) | (c.scaleY == 2 ? 2 : 0);
    const Paper raster = render(align + kGs + "v0" + byte(m) + le16(2) + le16(3) + rows);
    const RenderedJob job = renderJob(align + bufferedGraphics(rows, 16, 3, c.scaleX, c.scaleY, c.long8));
    EXPECT_EQ(job.paper.height, 3 * c.scaleY);
    EXPECT_EQ(job.paper.dots, raster.dots);
    EXPECT_TRUE(job.notes.empty()) << allNotes(job);
}

const GraphicsCase kGraphicsCases[] = {
    {"Normal", 1, 1, false, 0},
    {"DoubleWidth", 2, 1, false, 0},
    {"Quadruple", 2, 2, false, 1},
    {"LongFormCentred", 1, 2, true, 1},
    {"LongFormRight", 2, 1, true, 2},
};
INSTANTIATE_TEST_SUITE_P(Scales, GraphicsBuffer, testing::ValuesIn(kGraphicsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphicsBufferUse, WidthNotAMultipleOfEightAndColoursOverlay) {
    // 10 dots wide: two bytes a row, the last six bits unused.
    const Paper paper = render(bufferedGraphics(std::string("\xff\xc0\x80\x40", 4), 10, 2, 1, 1, false));
    expectDots(paper, [](int x, int y) { return y == 0 ? x < 10 : x == 0 || x == 9; });

    // A second colour is stored beside the first and printed over it.
    const std::string first = bufferedGraphics(std::string("\xf0", 1), 8, 1, 1, 1, false);
    const std::string second = bufferedGraphics(std::string("\x0f", 1), 8, 1, 1, 1, false, '2');
    const std::string both = first.substr(0, first.size() - 7) + second;
    const RenderedJob job = renderJob(both);
    expectDots(job.paper, [](int x, int) { return x < 8; });
    EXPECT_TRUE(noted(job, "colour 2"));
}

TEST(GraphicsBufferUse, PrintingEmptiesTheBufferAndRequestsDrawNothing) {
    const std::string print = kGs + "(L" + le16(2) + "02";
    const Paper once = render(bufferedGraphics("\xff", 8, 1, 1, 1, false));
    EXPECT_EQ(render(bufferedGraphics("\xff", 8, 1, 1, 1, false) + print).dots, once.dots);
    for (int fn : {'0', '3', '4'}) {
        const RenderedJob job = renderJob(kGs + "(L" + le16(2) + "0" + byte(fn) + "H\n");
        EXPECT_EQ(job.paper.dots, render("H\n").dots);
        EXPECT_TRUE(noted(job, "the printer answers")) << fn;
    }
}

// ---- Read back: QR codes, PDF417 ---------------------------------------------

class ReadBackMatrix : public ReadBack {};

// The dots of a QR code drawn by GS ( k, packed into raster rows.
std::string packedRows(const Paper& paper, int& width, int& height) {
    width = paper.width;
    height = paper.height;
    std::string rows(static_cast<size_t>(width / 8) * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (paper.black(x, y)) rows[static_cast<size_t>(y) * (width / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    return rows;
}

TEST_F(ReadBackMatrix, QrCodeSentAsBufferedGraphicsDecodes) {
    const std::string k = kGs + "(k";
    const std::string text = "https://example.invalid/r/4711";
    const Paper qr = render(k + le16(3) + "1C" + byte(4) + k + le16(static_cast<int>(3 + text.size())) + "1P0" + text +
                            k + le16(3) + "1Q0");
    int width = 0, height = 0;
    const std::string rows = packedRows(qr, width, height);
    const Paper paper = render("\n" + bufferedGraphics(rows, width, height, 1, 1, false) + "\n\n");
    EXPECT_EQ(decode(paper), text);
}

std::string pdf417Job(const std::string& settings, const std::string& text) {
    const std::string k = kGs + "(k";
    return "\n\n" + kEsc + "a" + byte(1) + settings + k + le16(static_cast<int>(3 + text.size())) + "0P0" + text + k +
           le16(3) + "0Q0" + "\n\n";
}

TEST(ReadBackPdf417, DecodesWithItsSettings) {
    const std::string k = kGs + "(k";
    const std::string text = "TilloroEx PDF417 0123456789";
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"defaults", ""},
        {"four columns, module 3, rows 4 high, level 5",
         k + le16(3) + "0A" + byte(4) + k + le16(3) + "0C" + byte(3) + k + le16(3) + "0D" + byte(4) + k + le16(4) +
             "0E" + "05"},
        {"truncated", k + le16(3) + "0F" + byte(1)},
    };
    for (const auto& c : cases) {
        const RenderedJob job = renderJob(pdf417Job(c.settings, text));
        EXPECT_EQ(readWithZxing(job.paper, ZXing::BarcodeFormat::PDF417), text) << c.name << "\n" << allNotes(job);
    }
    // Four data columns at module width 3: 17 modules each, and 69 for the
    // start, stop and row indicators; rows of 4 x 3 dots.
    const Paper four = render(pdf417Job(cases[1].settings, text));
    const Ink ink = inkIn(four, 0, four.height);
    EXPECT_EQ(ink.right - ink.left + 1, (4 * 17 + 69) * 3);  // the stop pattern ends on a bar

    // Ten rows asked for, each 3 modules (of 3 dots) high by default.
    const Paper ten = render(pdf417Job(k + le16(3) + "0B" + byte(10), text));
    int inkedRows = 0;
    for (int y = 0; y < ten.height; ++y) inkedRows += inkIn(ten, y, y + 1).dots > 0;
    EXPECT_EQ(inkedRows, 10 * 3 * 3);
    EXPECT_EQ(readWithZxing(ten, ZXing::BarcodeFormat::PDF417), text);
}

TEST(ReadBackQr, MicroQrDecodesAndModelOneIsNoted) {
    const std::string k = kGs + "(k";
    const std::string store = k + le16(3 + 5) + "1P0" + "12345" + k + le16(3) + "1Q0";
    const Paper micro = render("\n\n" + k + le16(4) + "1A3" + byte(0) + k + le16(3) + "1C" + byte(6) + store + "\n\n");
    EXPECT_EQ(readWithZxing(micro, ZXing::BarcodeFormat::MicroQRCode), "12345");
    const RenderedJob model1 = renderJob(k + le16(4) + "1A1" + byte(0) + store + "H\n");
    EXPECT_EQ(model1.paper.dots, render("H\n").dots);
    EXPECT_TRUE(noted(model1, "model 1"));
}

}  // namespace
