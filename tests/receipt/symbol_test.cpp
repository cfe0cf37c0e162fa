// Symbols in the receipt builder: the room it leaves around them, the
// symbologies newer printers add (CODE93, GS1-128, GS1 DataBar), QR model 1
// and micro QR, PDF417 rows and row height. Bytes are checked on every
// platform; on Linux each symbol, drawn by the printer (the renderer reads
// the commands as the printer documents them) and drawn here as an image,
// is read back from the picture by zbarimg or zxing-cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "TilloroReceipt.h"
#include "receipt_bytes.h"

#ifdef TILLORO_HAVE_RENDERER
#include <unistd.h>

#include "receipt_render.h"
#endif
#ifdef TILLORO_HAVE_ZXING
#include "zxing_read.h"
#endif

namespace {

using receipt_bytes::body;
using receipt_bytes::bytesOf;
using receipt_bytes::profile;


// The bytes of a QR code's commands ("hi", module size m, level M).
std::string qrHi(int m) {
    return bytesOf("\x1d(k\x04\x00" "1A2\x00" "\x1d(k\x03\x00" "1C") + static_cast<char>(m) +
           bytesOf("\x1d(k\x03\x00" "1E1" "\x1d(k\x05\x00" "1P0hi" "\x1d(k\x03\x00" "1Q0");
}

// ---- The room around symbols ------------------------------------------------------

TEST(SymbolRoom, QrCodeKeepsFourModulesEverySideAndConsecutiveSymbolsShareTheirGap) {
    TilloroReceipt r;
    r.qr("hi", 5, 1).qr("hi", 4, 1).line("after");
    // 20 dots above; moved 20 dots in from the margin and back; then 20
    // below (at least the 16-dot gap). The second needs 16 above: given.
    EXPECT_EQ(body(r), bytesOf("\x1bJ\x14" "\x1dL\x14\x00") + qrHi(5) + bytesOf("\x1dL\x00\x00" "\x1bJ\x14") +
                           bytesOf("\x1dL\x10\x00") + qrHi(4) + bytesOf("\x1dL\x00\x00" "\x1bJ\x10") + "after\n");

    // Styles between them move no paper: the gap is still shared. Text is
    // no style: the next symbol has its own room above.
    TilloroReceipt styled;
    styled.qr("hi", 5, 1).style(TL_STYLE_EMPHASIS, 1).qr("hi", 4, 1).text("x").qr("hi", 4, 1);
    const std::string b = body(styled);
    EXPECT_NE(b.find(bytesOf("\x1bJ\x14" "\x1b" "E\x01" "\x1dL\x10\x00")), std::string::npos);
    EXPECT_NE(b.find(bytesOf("x\n" "\x1bJ\x10" "\x1dL\x10\x00")), std::string::npos);
}

TEST(SymbolRoom, CentredAndRightAlignedSymbolsAndTheStyleThatTurnsItOff) {
    TilloroReceipt centred;
    centred.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).qr("hi", 4, 1);
    EXPECT_EQ(body(centred), bytesOf("\x1b" "a\x01" "\x1bJ\x10") + qrHi(4) + bytesOf("\x1bJ\x10"));

    TilloroReceipt right;
    right.style(TL_STYLE_LEFT_MARGIN, 40).style(TL_STYLE_ALIGN, TL_ALIGN_RIGHT).qr("hi", 4, 1);
    // The area narrowed by the quiet zone, then the paper's again.
    EXPECT_EQ(body(right), bytesOf("\x1dL(\x00" "\x1b" "a\x02" "\x1bJ\x10" "\x1dW\x08\x02") + qrHi(4) +
                               bytesOf("\x1dW\x40\x02" "\x1bJ\x10"));

    TilloroReceipt off;
    off.style(TL_STYLE_SYMBOL_SPACING, 0).qr("hi", 4, 1).line("x");
    EXPECT_EQ(body(off), qrHi(4) + "x\n");
    off.initialize();  // ESC @ brings the room back
    const size_t at = off.bytes().size();
    off.qr("hi", 4, 1);
    EXPECT_EQ(off.bytes().substr(at, 7), bytesOf("\x1bJ\x10" "\x1dL\x10\x00"));
    EXPECT_THROW(off.style(TL_STYLE_SYMBOL_SPACING, 2), TilloroReceiptError);
}

TEST(SymbolRoom, BarcodesKeepTenModulesBesideThemAndTheWidthCountsThem) {
    TilloroReceipt r;
    r.barcode(TL_BARCODE_CODE39, "AB", 50, 2, TL_HRI_NONE).line("x");
    EXPECT_EQ(body(r), bytesOf("\x1dL\x14\x00" "\x1dH\x00" "\x1dh\x32" "\x1dw\x02" "\x1dkE\x02" "AB"
                               "\x1dL\x00\x00" "\x1bJ\x10" "x\n"));
#ifndef _WIN32  // measured with the encoder
    // 26 digits of CODE128 on 58 mm: 356 dots of bars, 396 with the quiet zones.
    const std::string digits(26, '7');
    TilloroReceipt narrow(TilloroReceiptProfile::builtin("58mm"));
    try {
        narrow.barcode(TL_BARCODE_CODE128, digits, 80, 2);
        ADD_FAILURE() << "a barcode without room for its quiet zones was taken";
    } catch (const TilloroReceiptError& e) {
        EXPECT_NE(std::string(e.what()).find("356 dots wide, 396 with its quiet zones; the line has 384"), std::string::npos)
            << e.what();
    }
    narrow.style(TL_STYLE_SYMBOL_SPACING, 0).barcode(TL_BARCODE_CODE128, digits, 80, 2);
#endif
}

// ---- New symbologies: data and commands ---------------------------------------------

TEST(NewSymbols, Gs1AndCode93CommandsAndTheirData) {
    using namespace std::string_literals;
    struct Case {
        int type;
        const char* data;
        std::string sent;  // after GS k m n
    } cases[] = {
        {TL_BARCODE_CODE93, "Code 93", "Code 93"s},
        // A variable-length value another element follows ends with FNC1.
        {TL_BARCODE_GS1_128, "(01)09501101530003(10)AB-123(21)77", "(01)09501101530003(10)AB-123{1(21)77"s},
        {TL_BARCODE_DATABAR, "0950110153000", "0950110153000"s},
        {TL_BARCODE_DATABAR, "09501101530003", "0950110153000"s},  // the check digit is the printer's to add
        {TL_BARCODE_DATABAR_LIMITED, "1501234567890", "1501234567890"s},
        {TL_BARCODE_DATABAR_EXPANDED, "(01)09501101530003(3103)000123", "(01)09501101530003(3103)000123"s},
    };
    for (const Case& c : cases) {
        TilloroReceipt r;
        r.style(TL_STYLE_SYMBOL_SPACING, 0).barcode(c.type, c.data, 60, 2, TL_HRI_BELOW);
        EXPECT_EQ(body(r), bytesOf("\x1dH\x02" "\x1dh\x3c" "\x1dw\x02" "\x1dk") + static_cast<char>(c.type) +
                               static_cast<char>(c.sent.size()) + c.sent)
            << c.data;
    }
}

TEST(NewSymbols, DataTheSymbologyCannotTakeIsRefusedAndAddsNothing) {
    const struct {
        int type;
        const char* data;
        const char* reason;
    } cases[] = {
        {TL_BARCODE_CODE93, "", "1..255"},
        {TL_BARCODE_CODE93, "\xc3\xa9", "ASCII"},
        {TL_BARCODE_GS1_128, "0109501101530003", "each AI in parentheses"},
        {TL_BARCODE_GS1_128, "(01)09501101530004", "check digit of AI (01) is 4; these digits take 3"},
        {TL_BARCODE_GS1_128, "(01)123", "GTIN of 14 digits"},
        {TL_BARCODE_GS1_128, "(1)5", "2 to 4 digits"},
        {TL_BARCODE_GS1_128, "(10)", "1..90"},
        {TL_BARCODE_DATABAR_EXPANDED, "(10)A B", "a character GS1 does not take"},
        {TL_BARCODE_DATABAR, "095011015300", "13 digits"},
        {TL_BARCODE_DATABAR, "09501101530004", "check digit"},
        {TL_BARCODE_DATABAR_LIMITED, "2501234567890", "starting 0 or 1"},
    };
    for (const auto& c : cases) {
        TilloroReceipt r;
        const std::string before = r.bytes();
        try {
            r.barcode(c.type, c.data, 60, 2, TL_HRI_NONE);
            ADD_FAILURE() << c.data << " taken";
        } catch (const TilloroReceiptError& e) {
            EXPECT_EQ(e.code(), TL_ERROR_BAD_ARGUMENT);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.data << ": " << e.what();
        }
        EXPECT_EQ(r.bytes(), before);
    }
}

TEST(NewSymbols, QrModelsAndPdf417RowsInTheCommands) {
    TilloroReceipt r;
    r.style(TL_STYLE_SYMBOL_SPACING, 0).qrModel("hi", TL_QR_MODEL_1, 4, 0).pdf417Rows("PDF", 2, 10, 5, 3, 4);
    EXPECT_EQ(body(r), bytesOf("\x1d(k\x04\x00" "1A1\x00" "\x1d(k\x03\x00" "1C\x04" "\x1d(k\x03\x00" "1E0"
                               "\x1d(k\x05\x00" "1P0hi" "\x1d(k\x03\x00" "1Q0"
                               "\x1d(k\x03\x00" "0A\x02" "\x1d(k\x03\x00" "0B\x0a" "\x1d(k\x03\x00" "0C\x03"
                               "\x1d(k\x03\x00" "0D\x04" "\x1d(k\x04\x00" "0E05" "\x1d(k\x03\x00" "0F\x00"
                               "\x1d(k\x06\x00" "0P0PDF" "\x1d(k\x03\x00" "0Q0"));
    TilloroReceipt micro(profile("symbols = qr micro-qr"));
    micro.style(TL_STYLE_SYMBOL_SPACING, 0).qrModel("12345", TL_QR_MICRO, 6, 2);
    EXPECT_EQ(body(micro).substr(0, 9), bytesOf("\x1d(k\x04\x00" "1A3\x00"));

    for (auto [model, size, level, data] : std::vector<std::tuple<int, int, int, std::string>>{
             {4, 4, 1, "x"}, {TL_QR_MICRO, 4, 3, "x"}, {TL_QR_MICRO, 4, 0, std::string(36, '1')},
             {TL_QR_MODEL_1, 0, 0, "x"}})
        EXPECT_THROW(r.qrModel(data, model, size, level), TilloroReceiptError) << model << " " << level;
    for (auto [rows, rowHeight] : std::vector<std::pair<int, int>>{{2, 3}, {91, 3}, {10, 1}, {10, 9}})
        EXPECT_THROW(r.pdf417Rows("PDF", 2, rows, 1, 3, rowHeight), TilloroReceiptError) << rows << " " << rowHeight;
    // No encoder here makes model 1: a printer without QR codes cannot have one.
    TilloroReceipt none(profile("symbols = barcode"));
    try {
        none.qrModel("hi", TL_QR_MODEL_1, 4, 0);
        ADD_FAILURE() << "QR model 1 drawn";
    } catch (const TilloroReceiptError& e) {
        EXPECT_EQ(e.code(), TL_ERROR_NOT_SUPPORTED);
    }
}

TEST(NewSymbols, TheCFunctions) {
    TlReceipt* r = TlReceiptCreate(nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TlReceiptQrModel(r, "hi", TL_QR_MODEL_2, 4, 1), TL_ERROR_NONE);
    EXPECT_EQ(TlReceiptQrModel(r, "hi", 7, 4, 1), TL_ERROR_BAD_ARGUMENT);
    EXPECT_NE(std::string(TlReceiptLastErrorMessage()).find("QR model 7"), std::string::npos);
    EXPECT_EQ(TlReceiptQrModel(r, nullptr, TL_QR_MODEL_2, 4, 1), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptPdf417Rows(r, "PDF", 0, 6, 2, 3, 2), TL_ERROR_NONE);
    EXPECT_EQ(TlReceiptPdf417Rows(r, "PDF", 0, 6, 2, 3, 12), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptPdf417Rows(nullptr, "PDF", 0, 6, 2, 3, 2), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptBarcode(r, TL_BARCODE_CODE93, "C93", 50, 2, TL_HRI_NONE), TL_ERROR_NONE);
    TlReceiptFree(r);
}

#ifdef TILLORO_HAVE_RENDERER

using tilloro::render::Paper;

Paper render(const TilloroReceipt& r) { return tilloro::render::renderJob(r.bytes()).paper; }

// Rows of the paper with ink, as bands [top, bottom) with their left and
// right ink.
struct Band {
    int top, bottom, left, right;
};
std::vector<Band> bands(const Paper& paper) {
    std::vector<Band> out;
    for (int y = 0; y < paper.height; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < paper.width; ++x)
            if (paper.black(x, y)) {
                if (left < 0) left = x;
                right = x;
            }
        if (left < 0) continue;
        if (out.empty() || out.back().bottom != y) out.push_back({y, y + 1, left, right});
        Band& b = out.back();
        b.bottom = y + 1;
        b.left = std::min(b.left, left);
        b.right = std::max(b.right, right);
    }
    return out;
}

// What zbarimg reads in the picture ("" when nothing, or no zbarimg).
std::string zbar(const Paper& paper) {
    const std::string png = testing::TempDir() + "tlx-symbol-" + std::to_string(getpid()) + ".png";
    std::string error;
    if (!tilloro::render::writePng(paper, png, error)) return "cannot write: " + error;
    FILE* pipe = popen(("zbarimg -q --raw '" + png + "' 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    std::remove(png.c_str());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool haveZbar() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// The printer draws it (the default profile), or it is drawn as an image.
const char* const kWho[] = {"symbols = qr pdf417 barcode gs1 micro-qr", "symbols = none"};

TEST(SymbolRoomOnPaper, QuietZonesAndGapsAsPrinted) {
    if (!haveZbar()) GTEST_SKIP() << "zbarimg is not installed";
    const std::string url = "https://example.com/r/0001";
    for (const char* who : kWho) {
        for (int align : {TL_ALIGN_LEFT, TL_ALIGN_RIGHT}) {
            TilloroReceipt r(profile(who));
            r.line("above").style(TL_STYLE_ALIGN, align).qr(url, 4, 1).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
            r.line("below");
            const Paper paper = render(r);
            const std::vector<Band> b = bands(paper);
            ASSERT_EQ(b.size(), 3u) << who;
            EXPECT_GE(b[1].top - b[0].bottom, 16) << who;     // 4 modules of 4 dots above
            EXPECT_GE(b[2].top - b[1].bottom, 16) << who;     // and below
            if (align == TL_ALIGN_LEFT) EXPECT_EQ(b[1].left, 16) << who;  // and beside
            else EXPECT_GE(paper.width - 1 - b[1].right, 16) << who;  // an image's row is whole bytes
            EXPECT_EQ(zbar(paper), url) << who;
        }
        // A barcode after it, and text under that.
        TilloroReceipt r(profile(who));
        r.qr(url, 4, 1).barcode(TL_BARCODE_CODE39, "TILLORO", 60, 2, TL_HRI_NONE).line("below");
        const std::vector<Band> b = bands(render(r));
        ASSERT_EQ(b.size(), 3u) << who;
        EXPECT_EQ(b[0].left, 16) << who;
        EXPECT_EQ(b[1].left, 20) << who;  // 10 modules of 2 dots
        EXPECT_GE(b[1].top - b[0].bottom, 16) << who;
        EXPECT_GE(b[2].top - b[1].bottom, 16) << who;
    }
}

struct ReadCase {
    const char* name;
    int type;
    const char* data;
    const char* read;   // what zbarimg reads; nullptr: no reader here reads the symbology
};

class NewBarcodesOnPaper : public testing::TestWithParam<ReadCase> {};

// Read back where a reader knows the symbology; and without readable text,
// the printer's bars (as the renderer reads GS k) and the bars drawn here
// are the same picture, dot for dot.
TEST_P(NewBarcodesOnPaper, ReadBackWhetherThePrinterDrawsThemOrNot) {
    const ReadCase c = GetParam();
    std::vector<Paper> bare;
    for (const char* who : kWho) {
        TilloroReceipt r(profile(who));
        r.line("above").barcode(c.type, c.data, 80, 2, TL_HRI_BELOW).line("below");
        if (c.read && haveZbar()) {
            EXPECT_EQ(zbar(render(r)), c.read) << who;
        }
        TilloroReceipt plain(profile(who));
        plain.line("above").barcode(c.type, c.data, 80, 2, TL_HRI_NONE).line("below");
        bare.push_back(render(plain));
    }
    EXPECT_EQ(bands(bare[0]).size(), 3u);
    EXPECT_TRUE(bare[0].dots == bare[1].dots);
}

INSTANTIATE_TEST_SUITE_P(
    Symbologies, NewBarcodesOnPaper,
    testing::Values(ReadCase{"Code93", TL_BARCODE_CODE93, "TILLORO-93", "TILLORO-93"},
                    // FNC1 after the lot number, read as GS (0x1D).
                    ReadCase{"Gs1_128", TL_BARCODE_GS1_128, "(01)09501101530003(10)AB-123(21)77",
                             "010950110153000310AB-123\x1d" "2177"},
                    ReadCase{"DataBar", TL_BARCODE_DATABAR, "0950110153000", "0109501101530003"},
                    // Neither zbar nor zxing-cpp 1.4 reads DataBar limited.
                    ReadCase{"DataBarLimited", TL_BARCODE_DATABAR_LIMITED, "1501234567890", nullptr},
                    ReadCase{"DataBarExpanded", TL_BARCODE_DATABAR_EXPANDED, "(01)09501101530003(3103)000123",
                             "01095011015300033103000123"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

#ifdef TILLORO_HAVE_ZXING
TEST(NewSymbolsOnPaper, MicroQrAndPdf417RowsReadBack) {
    for (const char* who : kWho) {
        TilloroReceipt r(profile(who));
        r.line("above").qrModel("TL-0001", TL_QR_MICRO, 6, 1).line("below");
        EXPECT_EQ(readWithZxing(render(r), ZXing::BarcodeFormat::MicroQRCode), "TL-0001") << who;

        const std::string data = "TILLORO 0001 2026-12-25 7.40 EUR";
        TilloroReceipt p(profile(who));
        p.pdf417Rows(data, 3, 12, 2, 3, 4);
        const Paper paper = render(p);
        EXPECT_EQ(readWithZxing(paper, ZXing::BarcodeFormat::PDF417), data) << who;
        const std::vector<Band> b = bands(paper);
        ASSERT_EQ(b.size(), 1u) << who;
        EXPECT_EQ(b[0].bottom - b[0].top, 12 * 4 * 3) << who;  // 12 rows of 4 modules of 3 dots
        EXPECT_EQ(b[0].left, 6) << who;                       // 2 modules beside
    }
}
#endif

#endif  // TILLORO_HAVE_RENDERER

}  // namespace
