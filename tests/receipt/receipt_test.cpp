// The receipt library: its bytes checked where the printer's meaning is
// plain, and (on Linux) composed receipts drawn by the virtual printer's
// renderer and read back: text lines, images to the dot, QR codes and
// barcodes through zbarimg, code pages through the glyphs they draw.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "TilloroReceipt.h"
#include "receipt_bytes.h"
#include "sample_logo.h"  // the logo examples/logo.png was made from
#include "sample_builder.h"

#ifdef TILLORO_HAVE_RENDERER
#include <png.h>
#include <unistd.h>

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <locale.h>
#include <wctype.h>

#include "code_pages.h"  // the renderer's pages, read from iconv
#include "receipt_render.h"
#endif
#ifdef TILLORO_HAVE_ZXING
#include <ZXing/ReadBarcode.h>
#endif

namespace {

using receipt_bytes::body;
using receipt_bytes::bytesOf;
using receipt_bytes::profile;


std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

const std::string kWords =
    "The quick brown fox jumps over the lazy dog while seven wizards quietly judge "
    "a boxing match between twelve dwarves and one extraordinarily determined hedgehog";

// A case's description as a test name: letters and digits, the rest '_'.
std::string testName(std::string what) {
    for (char& c : what)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return what;
}

// ---- Layout --------------------------------------------------------------------

struct WrapCase {
    const char* profile;
    int font;
    int width;
    int columns;
};

class Wrapping : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, LinesFillTheColumnsAndBreakAtSpaces) {
    const WrapCase c = GetParam();
    TilloroReceipt r(TilloroReceiptProfile::builtin(c.profile));
    r.style(TL_STYLE_FONT, c.font).style(TL_STYLE_WIDTH, c.width);
    ASSERT_EQ(r.columnsPerLine(), c.columns);
    const std::string before = r.bytes();
    r.line(kWords);
    const std::vector<std::string> lines = linesOf(r.bytes().substr(before.size()));
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), static_cast<size_t>(c.columns)) << lines[i];
        // Each line but the last is as full as the next word allowed.
        if (i + 1 < lines.size()) {
            const size_t nextWord = lines[i + 1].find(' ');
            EXPECT_GT(lines[i].size() + 1 + (nextWord == std::string::npos ? lines[i + 1].size() : nextWord),
                      static_cast<size_t>(c.columns));
        }
        joined += (i ? " " : "") + lines[i];
    }
    EXPECT_EQ(joined, kWords);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Wrapping,
                         testing::Values(WrapCase{"80mm", 0, 1, 48}, WrapCase{"80mm", 1, 1, 64},
                                         WrapCase{"58mm", 0, 1, 32}, WrapCase{"58mm", 1, 1, 42},
                                         WrapCase{"80mm", 0, 2, 24}, WrapCase{"impact40", 0, 1, 40}));

TEST(Layout, WordsLongerThanALineAreCutAndTextContinuesOnTheLine) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    r.text("Total:").text(" " + std::string(40, 'x')).line(" end");
    EXPECT_EQ(linesOf(body(r)), (std::vector<std::string>{"Total:", std::string(32, 'x'), std::string(8, 'x') + " end"}));
}

// Words longer than a line are cut into full lines, in text and in table
// cells, long ones (as a pasted token or a file with no spaces) included.
TEST(Layout, LongWordsAreCutIntoFullLinesInTextAndCells) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    r.columns({{10, TL_ALIGN_LEFT}, {0, TL_ALIGN_RIGHT}});
    r.row({"ab " + std::string(25, 'y'), "1.00"});
    EXPECT_EQ(linesOf(body(r)), (std::vector<std::string>{"ab" + std::string(26, ' ') + "1.00", std::string(10, 'y'),
                                                         std::string(10, 'y'), std::string(5, 'y')}));

    std::string word;
    for (int i = 0; i < 96000; ++i) word += static_cast<char>('a' + i % 26);
    for (bool inCell : {false, true}) {
        TilloroReceipt big(TilloroReceiptProfile::builtin("58mm"));
        if (inCell) {
            big.columns({{7, TL_ALIGN_LEFT}, {0, TL_ALIGN_LEFT}}).row({"1", "x " + word + " y"});
        } else {
            big.line("x " + word + " y");
        }
        const std::vector<std::string> lines = linesOf(body(big));
        const size_t indent = inCell ? 8 : 0, width = 32 - indent;
        ASSERT_EQ(lines.size(), 2 + (word.size() + width - 1) / width);
        EXPECT_EQ(lines.front(), inCell ? "1       x" : "x");
        EXPECT_EQ(lines.back(), std::string(indent, ' ') + "y");
        std::string joined;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            ASSERT_EQ(lines[i].compare(0, indent, std::string(indent, ' ')), 0) << i;
            if (i + 2 < lines.size()) {
                ASSERT_EQ(lines[i].size(), 32u) << i;
            }
            joined += lines[i].substr(indent);
        }
        EXPECT_EQ(joined, word);
    }
}

TEST(Layout, LeftRightRuleAndTable) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    r.leftRight("Total", "7.40", ".").rule("=");
    r.columns({{3, TL_ALIGN_RIGHT}, {0, TL_ALIGN_LEFT}, {6, TL_ALIGN_RIGHT}});
    r.row({"2", "Croissant aux amandes grillées", "3.80"});
    const std::vector<std::string> lines = linesOf(body(r));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Total " + std::string(21, '.') + " 7.40");
    EXPECT_EQ(lines[1], std::string(32, '='));
    EXPECT_EQ(lines[2], "  2 Croissant aux amandes   3.80");
    EXPECT_EQ(lines[3], "    grill\x82" "es");  // é in PC437
    EXPECT_THROW(r.row({"only one"}), TilloroReceiptError);
}

TEST(Layout, StylesAndPaperCommands) {
    TilloroReceipt r;
    r.style(TL_STYLE_EMPHASIS, 1).style(TL_STYLE_UNDERLINE, 2).style(TL_STYLE_REVERSE, 1);
    r.style(TL_STYLE_WIDTH, 8).style(TL_STYLE_HEIGHT, 3).style(TL_STYLE_ALIGN, TL_ALIGN_CENTER);
    r.style(TL_STYLE_LINE_SPACING, 40).style(TL_STYLE_LEFT_MARGIN, 300).drawer(5, 100, 200).cut(true, 2);
    EXPECT_EQ(body(r), bytesOf("\x1b" "E\x01\x1b-\x02\x1d" "B\x01\x1d!\x70\x1d!\x72\x1b" "a\x01\x1b" "3\x28"
                               "\x1dL\x2c\x01\x1bp\x01\x32\x64\x1b" "d\x02\x1dV\x42\x00"));
    EXPECT_EQ(r.columnsPerLine(), 2);  // (576 - 300) dots / (12 * 8)
    EXPECT_THROW(r.style(TL_STYLE_WIDTH, 9), TilloroReceiptError);
    EXPECT_THROW(r.drawer(3, 100, 100), TilloroReceiptError);
}

// ---- Code pages ----------------------------------------------------------------

TEST(CodePages, PageChangesOnlyWhenTheCharacterNeedsIt) {
    TilloroReceipt r(profile("code-pages = 0 17"));
    r.line("Привет é ok");
    // Cyrillic from PC866 (17); é back in PC437, the first page with it.
    EXPECT_EQ(body(r), bytesOf("\x1bt\x11\x8f\xe0\xa8\xa2\xa5\xe2 \x1bt\x00\x82 ok\n"));
    EXPECT_TRUE(r.notes().empty());
}

TEST(CodePages, ReplacementIsReportedWhereNoPageHasTheCharacter) {
    TilloroReceipt r(profile("code-pages = 0"));
    // A private use character (no page and no font has it), then a byte
    // that is no UTF-8.
    r.line("5 \xee\x80\x80 \xff!");
    EXPECT_EQ(body(r), "5 ? ?!\n");
    ASSERT_EQ(r.notes().size(), 2u);
    EXPECT_NE(r.notes()[0].find("U+E000"), std::string::npos) << r.notes()[0];
    EXPECT_NE(r.notes()[1].find("invalid UTF-8"), std::string::npos) << r.notes()[1];
    r.replacement("*").line("\xee\x80\x80");
    EXPECT_EQ(body(r).substr(7), "*\n");
    EXPECT_THROW(r.replacement("\xe2\x82\xac"), TilloroReceiptError);
}

TEST(CodePages, EuroFromTheFirstListedPageThatHasIt) {
    TilloroReceipt r(profile("code-pages = 0 2 16 19"));
    r.line("\xe2\x82\xac");
    EXPECT_EQ(body(r), bytesOf("\x1bt\x10\x80\n"));  // WPC1252 before PC858
}

TEST(CodePages, ThaiVietnameseAndThePc857Euro) {
    // Thai from character code 42 where the printer puts the marks in
    // their letters' cells.
    TilloroReceipt thai(profile("code-pages = 20\nthai-marks = combined"));
    thai.line("ข้าว 60");
    EXPECT_EQ(body(thai), bytesOf("\x1bt\x14\xa2\xe9\xd2\xc7 60\n"));
    // TCVN-3: small letters in page 30, capitals in page 31, whose a..z
    // are not trusted to be small.
    TilloroReceipt vietnamese(profile("code-pages = 30 31"));
    vietnamese.line("Phở Ếch");
    EXPECT_EQ(body(vietnamese), bytesOf("Ph\x1bt\x1e\xeb \x1bt\x1f\xd5\x1bt\x1e" "ch\n"));
    TilloroReceipt turkish(profile("code-pages = 13"));
    turkish.line("\xe2\x82\xac");
    EXPECT_EQ(body(turkish), bytesOf("\x1bt\x0d\xd5\n"));
    for (TilloroReceipt* r : {&thai, &vietnamese, &turkish}) EXPECT_TRUE(r->notes().empty()) << r->notes().front();
}

// ---- Kanji mode ------------------------------------------------------------------

TEST(Kanji, ProfileKeysAndBuiltInProfiles) {
    const std::pair<const char*, TilloroKanji> kWords[] = {{"shift-jis", TilloroKanji::ShiftJis},
                                                           {"gb18030", TilloroKanji::Gb18030},
                                                           {"big5", TilloroKanji::Big5},
                                                           {"ks-c-5601", TilloroKanji::KsC5601},
                                                           {"none", TilloroKanji::None}};
    for (const auto& w : kWords) EXPECT_EQ(profile(std::string("kanji = ") + w.first).kanji, w.second) << w.first;
    EXPECT_THROW(profile("kanji = utf-8"), TilloroReceiptError);
    EXPECT_THROW(profile("thai-marks = yes"), TilloroReceiptError);
    EXPECT_TRUE(profile("thai-marks = combined").thaiMarksCombined);
    EXPECT_EQ(TilloroReceiptProfile().kanji, TilloroKanji::None);
    EXPECT_EQ(TilloroReceiptProfile::builtin("80mm-tw").kanji, TilloroKanji::Big5);
}

struct KanjiCase {
    const char* profile;
    std::string afterInitialize, sunBook;  // 日本 in the profile's encoding
};
void PrintTo(const KanjiCase& c, std::ostream* os) { *os << c.profile; }

class KanjiProfiles : public testing::TestWithParam<KanjiCase> {};

// On a kanji profile the characters of the double-byte font go out in
// kanji mode, two cells each, and the mode is left before any byte of a
// code page: ASCII stays in it.
TEST_P(KanjiProfiles, IdeographsGoOutInKanjiModeAndCodePagesOutsideIt) {
    const KanjiCase& c = GetParam();
    TilloroReceipt r(TilloroReceiptProfile::builtin(c.profile));
    r.line("日本 12,00 café");
    EXPECT_EQ(r.bytes(), "\x1b@" + c.afterInitialize + "\x1c&" + c.sunBook + " 12,00 caf\x1c.\x82\n");
    for (const std::string& note : r.notes())  // (Wine lacks some of the 80mm profile's pages: said so)
        EXPECT_NE(note.find("is not available on this system"), std::string::npos) << note;
    // Two cells each: 22 of them and the price fill the 48 of font A.
    TilloroReceipt line(TilloroReceiptProfile::builtin(c.profile));
    line.leftRight("日本日本日本日本日本日本日本日本日本日本日本", "12");
    EXPECT_EQ(line.bytes().find("\n"), line.bytes().size() - 1) << "one line";
    EXPECT_NE(line.bytes().find(c.sunBook + "  12\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, KanjiProfiles,
    testing::Values(KanjiCase{"80mm-jp", bytesOf("\x1c.\x1c\x43\x01"), bytesOf("\x93\xfa\x96\x7b")},
                    KanjiCase{"80mm-cn", bytesOf("\x1c."), bytesOf("\xc8\xd5\xb1\xbe")},
                    KanjiCase{"80mm-tw", bytesOf("\x1c."), bytesOf("\xa4\xe9\xa5\xbb")},
                    KanjiCase{"80mm-kr", bytesOf("\x1c."), bytesOf("\xec\xed\xdc\xe2")}),
    [](const auto& info) { return testName(info.param.profile); });

TEST(Kanji, ModeFollowsTheBytesThatStayWhenALineIsTakenBack) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("80mm-jp"));
    r.style(TL_STYLE_UNDERLINE, 1);  // kanji mode's underline too
    // Where the text stack draws, the Thai line is drawn, and "日本 " is
    // taken back from the bytes with its FS &: the next ideograph needs one.
    r.text("日本 ").line("ไทย").line("日").line("é");
    const std::string b = body(r);
    EXPECT_NE(b.find("\x1c-\x01"), std::string::npos);
    // FS & before the ideographs, FS . before the code page byte.
    const size_t on = b.find("\x1c&"), off = b.rfind("\x1c."), e = b.rfind('\x82');
    ASSERT_NE(on, std::string::npos);
    EXPECT_LT(on, off);
    EXPECT_LT(off, e);
    // Font B has no kanji of its cells: not in kanji mode.
    TilloroReceipt fontB(TilloroReceiptProfile::builtin("80mm-jp"));
    fontB.style(TL_STYLE_FONT, 1).line("日");
    EXPECT_EQ(fontB.bytes().find("\x1c&"), std::string::npos);
}

// ---- Symbols -------------------------------------------------------------------

TEST(Symbols, Code128SetsFollowTheData) {
    using namespace std::string_literals;
    struct Case {
        const char* data;
        std::string sets;
    } cases[] = {
        // In set C a byte is a pair of digits by its value: \x0c\x22 is 1234.
        {"12345678", "{C\x0c\x22\x38\x4e"s}, {"ABC", "{BABC"s}, {"12345", "{B1{C\x17\x2d"s},
        {"AB1234CD", "{BAB1234CD"s}, {"AB123456CD", "{BAB{C\x0c\x22\x38{BCD"s}, {"X{Y", "{BX{{Y"s},
        {"A\tB", "{AA\tB"s}, {"Lot 0042", "{BLot {C\x00\x2a"s},
    };
    for (const Case& c : cases) {
        TilloroReceipt r;
        r.barcode(TL_BARCODE_CODE128, c.data, 50, 2, TL_HRI_NONE);
        const std::string& sets = c.sets;
        const std::string b = body(r);
        const size_t command = b.find("\x1dkI");  // GS k 73, after the quiet zone's margin
        ASSERT_NE(command, std::string::npos) << c.data;
        EXPECT_EQ(b.substr(command + 3, sets.size() + 1), std::string(1, static_cast<char>(sets.size())) + sets)
            << c.data;
    }
}

TEST(Symbols, BarcodeDataIsCheckedForTheSymbology) {
    TilloroReceipt r;
    for (auto [type, data] : std::vector<std::pair<int, const char*>>{
             {TL_BARCODE_EAN13, "12345"}, {TL_BARCODE_UPC_A, "1234567890ab"}, {TL_BARCODE_ITF, "123"},
             {TL_BARCODE_CODE39, "lower"}, {TL_BARCODE_CODABAR, "1234"}, {99, "1"}})
        EXPECT_THROW(r.barcode(type, data), TilloroReceiptError) << data;
    EXPECT_EQ(body(r), "");
}

TEST(Symbols, QrAndPdf417UseThePrintersCommands) {
    TilloroReceipt r;
    r.style(TL_STYLE_SYMBOL_SPACING, 0);  // the commands alone (symbol_test.cpp checks the room around them)
    r.qr("hi", 4, 3).pdf417("PDF", 2, 5, 3);
    EXPECT_EQ(body(r), bytesOf("\x1d(k\x04\x00" "1A2\x00" "\x1d(k\x03\x00" "1C\x04" "\x1d(k\x03\x00" "1E3"
                                   "\x1d(k\x05\x00" "1P0hi" "\x1d(k\x03\x00" "1Q0"
                                   "\x1d(k\x03\x00" "0A\x02" "\x1d(k\x03\x00" "0B\x00" "\x1d(k\x03\x00" "0C\x03"
                                   "\x1d(k\x03\x00" "0D\x03" "\x1d(k\x04\x00" "0E05" "\x1d(k\x03\x00" "0F\x00"
                                   "\x1d(k\x06\x00" "0P0PDF" "\x1d(k\x03\x00" "0Q0"));
}

// Symbols the printer draws and symbols drawn as images are refused alike:
// over capacity for the level, wider than the paper, a wrong check digit,
// too long for the symbology. A refusal adds nothing, not even a note.
struct RefusedSymbol {
    const char* what;
    const char* profile;   // built in
    void (*add)(TilloroReceipt&);
    const char* reason;    // in the refusal's text, either way
    bool measured;         // needs an encoder to tell (none on Windows)
};

class RefusedSymbols : public testing::TestWithParam<RefusedSymbol> {};

TEST_P(RefusedSymbols, AlikeWhetherThePrinterDrawsThemOrNot) {
    const RefusedSymbol c = GetParam();
#ifdef _WIN32
    if (c.measured) GTEST_SKIP() << "this build has no encoder to measure symbols with";
#endif
    for (bool printerDraws : {true, false}) {
        TilloroReceiptProfile p = TilloroReceiptProfile::builtin(c.profile);
        p.qr = p.pdf417 = p.barcodes = printerDraws;
        TilloroReceipt r(p);
        r.text("before");
        const std::string before = r.bytes();
        const size_t notes = r.notes().size();  // code pages the system lacks
        try {
            c.add(r);
            ADD_FAILURE() << c.what << " accepted, printer draws: " << printerDraws;
        } catch (const TilloroReceiptError& e) {
#ifdef _WIN32
            if (!printerDraws && e.code() == TL_ERROR_NOT_SUPPORTED) continue;  // cannot draw images of them
#endif
            EXPECT_EQ(e.code(), TL_ERROR_BAD_ARGUMENT);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.what << ", printer draws: " << printerDraws << ": " << e.what();
        }
        EXPECT_EQ(r.bytes(), before) << c.what;
        EXPECT_EQ(r.notes().size(), notes) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, RefusedSymbols,
    testing::Values(
        RefusedSymbol{"3000-byte QR code at level H", "80mm",
                      [](TilloroReceipt& r) { r.qr(std::string(3000, 'x'), 1, 3); }, "do not fit in a QR code at error correction level H", true},
        // 300 bytes at level M: version 13, 69 modules and the quiet zone.
        RefusedSymbol{"QR code wider than the paper", "80mm",
                      [](TilloroReceipt& r) { r.qr(std::string(300, 'x'), 8, 1); }, "the QR code is 552 dots wide, 616 with its quiet zones", true},
        RefusedSymbol{"1800-byte PDF417 at level 8", "80mm",
                      [](TilloroReceipt& r) { r.pdf417(std::string(1800, 'x'), 0, 8, 2); }, "cannot encode", true},
        RefusedSymbol{"PDF417 of 20 columns on 58 mm", "58mm",
                      [](TilloroReceipt& r) { r.pdf417("TILLORO", 20, 2, 2); }, "the PDF417 symbol is", true},
        RefusedSymbol{"200-digit CODE128", "80mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_CODE128, std::string(200, '7'), 80, 2); }, "too long", true},
        RefusedSymbol{"40-digit CODE128 on 58 mm", "58mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_CODE128, std::string(40, '7'), 80, 2); }, "the barcode is 510 dots wide", true},
        RefusedSymbol{"255-character CODE39 on 58 mm", "58mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_CODE39, std::string(255, 'A'), 80, 2); }, "too long", true},
        RefusedSymbol{"EAN-13 with a wrong check digit", "80mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_EAN13, "4006381333932"); }, "check digit is 2; these digits take 1", false},
        RefusedSymbol{"EAN-8 with a wrong check digit", "80mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_EAN8, "96385070"); }, "check digit", false},
        RefusedSymbol{"UPC-A with a wrong check digit", "80mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_UPC_A, "036000291453"); }, "check digit", false},
        RefusedSymbol{"UPC-E with a wrong check digit", "80mm",
                      [](TilloroReceipt& r) { r.barcode(TL_BARCODE_UPC_E, "01234566"); }, "check digit", false}),
    [](const testing::TestParamInfo<RefusedSymbol>& info) { return testName(info.param.what); });

TEST(Symbols, RightCheckDigitsAndSymbolsThatJustFitAreTaken) {
    TilloroReceipt r;
    const size_t notes = r.notes().size();  // code pages the system lacks
    r.barcode(TL_BARCODE_EAN13, "4006381333931").barcode(TL_BARCODE_EAN8, "96385074");
    r.barcode(TL_BARCODE_UPC_A, "036000291452").barcode(TL_BARCODE_UPC_E, "01234565");
    r.qr(std::string(300, 'x'), 7, 1);  // 77 modules of 7 dots: 539 of 576
    EXPECT_EQ(r.notes().size(), notes);
}

// ---- Images --------------------------------------------------------------------

// A 1-bit picture as grey pixels: black where (x * 7 + y * 3) % 5 < 2.
struct Pattern {
    int width, height;
    std::vector<unsigned char> grey;
    Pattern(int w, int h) : width(w), height(h), grey(static_cast<size_t>(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = black(x, y) ? 0 : 255;
    }
    static bool black(int x, int y) { return (x * 7 + y * 3) % 5 < 2; }
};

TEST(Images, GraphicsBufferBandsHoldTheBitsAndStayBounded) {
    Pattern p(100, 70);
    TilloroReceipt r(profile("image = graphics\nband-bytes = 1000"));
    r.imageGray(p.grey.data(), p.width, p.height, p.width, 0, TL_DITHER_THRESHOLD);
    const std::string b = body(r);
    // Bands of 1000 / 13 = 76 rows would do; 70 rows fit in one.
    int rows = 0;
    for (size_t at = 0; at < b.size();) {
        ASSERT_EQ(b.compare(at, 3, "\x1d(L"), 0);
        const size_t length = static_cast<unsigned char>(b[at + 3]) | static_cast<unsigned char>(b[at + 4]) << 8;
        const std::string command = b.substr(at + 5, length);
        at += 5 + length;
        if (command == "02") continue;  // print the buffer
        ASSERT_EQ(command.compare(0, 6, "0p0\x01\x01" "1"), 0);
        const int width = static_cast<unsigned char>(command[6]) | static_cast<unsigned char>(command[7]) << 8;
        const int height = static_cast<unsigned char>(command[8]) | static_cast<unsigned char>(command[9]) << 8;
        ASSERT_EQ(width, 100);
        ASSERT_EQ(command.size(), 10u + 13u * static_cast<size_t>(height));
        ASSERT_LE(command.size() - 10, 1000u);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ((static_cast<unsigned char>(command[10 + y * 13 + x / 8]) >> (7 - x % 8)) & 1,
                          Pattern::black(x, rows + y) ? 1 : 0);
        rows += height;
    }
    EXPECT_EQ(rows, 70);
}

TEST(Images, SameImageSameBytesAndDithersDiffer) {
    std::vector<unsigned char> ramp(256 * 16);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i % 256);
    std::vector<std::string> results;
    for (int dither : {TL_DITHER_THRESHOLD, TL_DITHER_FLOYD_STEINBERG, TL_DITHER_ATKINSON, TL_DITHER_ORDERED}) {
        TilloroReceipt a, b;
        a.imageGray(ramp.data(), 256, 16, 256, 0, dither);
        b.imageGray(ramp.data(), 256, 16, 256, 0, dither);
        EXPECT_EQ(a.bytes(), b.bytes());
        results.push_back(a.bytes());
    }
    for (size_t i = 1; i < results.size(); ++i) EXPECT_NE(results[i], results[i - 1]);
}

TEST(Images, BadInputIsRefusedAndAddsNothing) {
    TilloroReceipt r;
    EXPECT_THROW(r.imageData("not an image at all"), TilloroReceiptError);
    EXPECT_THROW(r.imageData("\x89PNG\r\n\x1a\n garbage after the signature"), TilloroReceiptError);
    EXPECT_THROW(r.imageData(std::string("\xff\xd8\xff\xe0 broken", 11)), TilloroReceiptError);
    EXPECT_THROW(r.imageFile("/nonexistent/logo.png"), TilloroReceiptError);
    std::vector<unsigned char> pixels(9000, 0);
    EXPECT_THROW(r.imageGray(pixels.data(), 9000, 1, 9000), TilloroReceiptError);
    // One pixel wide and 8000 long, made 4000 wide: 32 million rows, refused
    // before any memory is taken for them.
    TilloroReceipt wide(profile("paper-width = 4096"));
    EXPECT_THROW(wide.imageGray(pixels.data(), 1, 8000, 1, 4000), TilloroReceiptError);
    EXPECT_EQ(body(r), "");
}

TEST(ImageFiles, TheLogoFileDecodesToTheDotsItWasMadeOf) {
    // examples/logo.png holds the sample receipt's logo; read through
    // libpng on Linux and the Windows Imaging Component on Windows.
    const std::string bits = tilloro::sample::logoBits();
    std::vector<unsigned char> grey(static_cast<size_t>(tilloro::sample::kLogoWidth) * tilloro::sample::kLogoHeight);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = (static_cast<unsigned char>(bits[i / 8]) >> (7 - i % 8)) & 1 ? 0 : 255;
    TilloroReceipt fromFile, fromDots;
    fromFile.imageFile(LOGO_FILE, 0, TL_DITHER_FLOYD_STEINBERG);
    fromDots.imageGray(grey.data(), tilloro::sample::kLogoWidth, tilloro::sample::kLogoHeight,
                       tilloro::sample::kLogoWidth, 0, TL_DITHER_THRESHOLD);
    EXPECT_EQ(fromFile.bytes(), fromDots.bytes());
}

// ---- JPEG files, the colour models and files made to exhaust the decoder ----------

// A sample of tests/receipt/jpeg/ (make_samples.cpp says how each was made):
// 16 x 16 in quarters, top left black, bottom left cyan (grey 178), the
// right half white.
std::string jpegSample(const char* name) {
    std::ifstream file(std::string(JPEG_SAMPLES) + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The image of a receipt's one raster command (GS v 0), black dots as 1.
std::vector<std::vector<int>> rasterDots(const std::string& b) {
    std::vector<std::vector<int>> dots;
    if (b.size() < 8 || b.compare(0, 4, std::string("\x1dv0\x00", 4)) != 0) return dots;
    const int bytesPerRow = static_cast<unsigned char>(b[4]) | static_cast<unsigned char>(b[5]) << 8;
    const int rows = static_cast<unsigned char>(b[6]) | static_cast<unsigned char>(b[7]) << 8;
    for (int y = 0; y < rows; ++y) {
        dots.emplace_back();
        for (int x = 0; x < bytesPerRow * 8; ++x)
            dots.back().push_back((static_cast<unsigned char>(b[8 + static_cast<size_t>(y) * bytesPerRow + x / 8]) >>
                                   (7 - x % 8)) & 1);
    }
    return dots;
}

// Grey, Adobe's inverted CMYK and YCCK all decode to the quarters' grey:
// the ordered dither makes 64 black dots of the black quarter's 64, about
// 19 of the cyan one (1 - 178 / 255 of them), none of the white ones.
TEST(JpegFiles, GreyCmykAndYcckDecodeToTheirGrey) {
    for (const char* name : {"grey.jpg", "cmyk-adobe.jpg", "ycck-adobe.jpg"}) {
        TilloroReceipt r;
        try {
            r.imageData(jpegSample(name), 0, TL_DITHER_ORDERED);
        } catch (const TilloroReceiptError& e) {
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        const std::vector<std::vector<int>> dots = rasterDots(body(r));
        ASSERT_EQ(dots.size(), 16u) << name;
        int quarter[2][2] = {};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) quarter[y / 8][x / 8] += dots[y][x];
        EXPECT_EQ(quarter[0][0], 64) << name;
        EXPECT_NEAR(quarter[1][0], 19, 4) << name;
        EXPECT_EQ(quarter[0][1] + quarter[1][1], 0) << name;
    }
}

// Where the frame header (SOF) of a JPEG stands.
size_t frameHeader(const std::string& jpeg) {
    for (size_t at = 2; at + 4 < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) return at;
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    }
    ADD_FAILURE() << "no frame header";
    return 0;
}

std::string withSize(std::string jpeg, int width, int height) {
    const size_t sof = frameHeader(jpeg);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

struct HostileJpeg {
    const char* what;
    std::string (*make)();
    const char* reason;     // in the refusal
    const char* wicReason;  // on Windows, where that differs ("": WIC cannot tell)
};

class HostileJpegs : public testing::TestWithParam<HostileJpeg> {};

TEST_P(HostileJpegs, AreRefusedWithAReason) {
    const HostileJpeg c = GetParam();
#ifdef _WIN32
    if (c.wicReason && !*c.wicReason) GTEST_SKIP() << "the Windows Imaging Component cannot tell " << c.what;
#endif
    TilloroReceipt r;
    const std::string before = r.bytes();
    try {
        r.imageData(c.make());
        ADD_FAILURE() << c.what << " accepted";
    } catch (const TilloroReceiptError& e) {
        EXPECT_EQ(e.code(), TL_ERROR_BAD_ARGUMENT);
#ifdef _WIN32
        const char* reason = c.wicReason ? c.wicReason : c.reason;
#else
        const char* reason = c.reason;
#endif
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(r.bytes(), before);
}

const char kCut[] = "the data ends before the image does";

INSTANTIATE_TEST_SUITE_P(
    Budgets, HostileJpegs,
    testing::Values(
        HostileJpeg{"cut in half", [] { const std::string j = jpegSample("grey.jpg"); return j.substr(0, j.size() / 2); },
                    kCut, nullptr},
        HostileJpeg{"without its end marker",
                    [] { const std::string j = jpegSample("grey.jpg"); return j.substr(0, j.size() - 2); }, kCut,
                    nullptr},
        HostileJpeg{"progressive, cut between scans",
                    [] { const std::string j = jpegSample("progressive-190-scans.jpg"); return j.substr(0, j.size() / 3); },
                    kCut, nullptr},
        HostileJpeg{"a frame header of 2048 rows over data for 16",
                    [] { return withSize(jpegSample("grey.jpg"), 16, 2048); }, kCut, ""},
        HostileJpeg{"190 scans", [] { return jpegSample("progressive-190-scans.jpg"); }, "more than 100 scans",
                    nullptr},
        // Progressive 4:4:4 colour keeps every coefficient: about 200 MB.
        HostileJpeg{"progressive, 8192 x 4096 claimed",
                    [] { return withSize(jpegSample("progressive-190-scans.jpg"), 8192, 4096); },
                    "needs more than 128 MB", "more than 100 scans"},
        HostileJpeg{"8192 x 8192 claimed", [] { return withSize(jpegSample("grey.jpg"), 8192, 8192); },
                    "at most 33554432 in all", nullptr}),
    [](const testing::TestParamInfo<HostileJpeg>& info) { return testName(info.param.what); });

// ---- The C interface -------------------------------------------------------------

TEST(CInterface, ErrorsAreCodesWithReasons) {
    EXPECT_EQ(TlReceiptCreate("no-such-printer"), nullptr);
    EXPECT_EQ(TlReceiptLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_NE(std::string(TlReceiptLastErrorMessage()).find("no-such-printer"), std::string::npos);
    EXPECT_EQ(TlReceiptCreateWithProfile("paper-width = 576\ncode-pages = 0 99\n"), nullptr);
    EXPECT_NE(std::string(TlReceiptLastErrorMessage()).find("line 2"), std::string::npos);
    EXPECT_EQ(TlReceiptCreateFromProfileFile("/nonexistent/profile.txt"), nullptr);
    EXPECT_EQ(TlReceiptLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_EQ(TlReceiptText(nullptr, "x"), TL_ERROR_BAD_ARGUMENT);
    // A long reason is cut, and never inside a character.
    std::string longName;
    for (int i = 0; i < 400; ++i) longName += "\xc3\xa9";
    EXPECT_EQ(TlReceiptCreate(longName.c_str()), nullptr);
    const std::string cut = TlReceiptLastErrorMessage();
    EXPECT_LT(cut.size(), 512u);
    EXPECT_EQ(cut.compare(0, 38, "no built-in printer profile is called "), 0) << cut;
    EXPECT_EQ(cut.back(), '\xa9');

    TlReceipt* r = TlReceiptCreate("58mm");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TlReceiptColumnsPerLine(r), 32);
    EXPECT_EQ(TlReceiptStyle(r, TL_STYLE_HEIGHT, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_NE(std::string(TlReceiptLastErrorMessage()).find("height"), std::string::npos);
    EXPECT_EQ(TlReceiptLine(r, "caf\xc3\xa9 \xe2\x82\xac"), TL_ERROR_NONE);
    EXPECT_STREQ(TlReceiptLastErrorMessage(), "");
    EXPECT_EQ(TlReceiptConfirm(r, "AB"), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptConfirm(r, "A1b2"), TL_ERROR_NONE);
    size_t length = 0;
    const char* bytes = TlReceiptBytes(r, &length);
    ASSERT_NE(bytes, nullptr);
    const std::string all(bytes, length);
    EXPECT_EQ(all.substr(all.size() - 11), std::string("\x1d(H\x06\x00" "00A1b2", 11));
    // Nothing replaced: the 58 mm profile's pages have é and € (WPC1252).
    // (Notes may name code pages the system lacks.)
    for (int i = 0; i < TlReceiptNoteCount(r); ++i)
        EXPECT_EQ(std::string(TlReceiptNote(r, i)).find("replaced"), std::string::npos) << TlReceiptNote(r, i);
    EXPECT_EQ(TlReceiptNote(r, TlReceiptNoteCount(r)), nullptr);
    TlReceiptFree(r);
}

TEST(CInterface, ProfileFileIsRead) {
    const std::string path = testing::TempDir() + "tlx-receipt-profile.txt";
    std::ofstream(path) << "# a narrow kitchen printer\nname = Kitchen\npaper-width = 512\ncolumns-a = 42\n"
                           "columns-b = 56\ncode-pages = 16\nimage = column\nsymbols = barcode\n";
    TlReceipt* r = TlReceiptCreateFromProfileFile(path.c_str());
    ASSERT_NE(r, nullptr) << TlReceiptLastErrorMessage();
    EXPECT_EQ(TlReceiptColumnsPerLine(r), 42);
    EXPECT_EQ(TlReceiptStyle(r, TL_STYLE_FONT, 1), 0);
    EXPECT_EQ(TlReceiptColumnsPerLine(r), 56);
    TlReceiptFree(r);
    std::remove(path.c_str());
}

// A profile or image path that names no regular file is refused with a
// reason, not read as an empty profile (the defaults) or empty data.
TEST(CInterface, PathsThatAreNoRegularFileAreRefused) {
    std::string folder = testing::TempDir();
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    struct Case {
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases{{folder, "it is a folder"}, {folder + "/no-such-profile.txt", "no such file"}};
#ifndef _WIN32
    const std::string fifo = testing::TempDir() + "tlx-receipt-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it to read would wait for a writer
    cases.push_back({fifo, "not a regular file"});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(TlReceiptCreateFromProfileFile(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(TlReceiptLastError(), TL_ERROR_NOT_FOUND) << c.path;
        const std::string reason = TlReceiptLastErrorMessage();
        EXPECT_NE(reason.find("printer profile"), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        TilloroReceipt r;
        try {
            r.imageFile(c.path);
            ADD_FAILURE() << c.path << " read as an image";
        } catch (const TilloroReceiptError& e) {
            EXPECT_EQ(e.code(), TL_ERROR_NOT_FOUND) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
#ifndef _WIN32
    std::remove(fifo.c_str());
#endif
}

#ifdef TILLORO_HAVE_RENDERER
// ---- Round trips through the renderer ---------------------------------------------

using tilloro::render::Paper;

Paper render(const std::string& job, int paperWidth = tilloro::render::kPaperWidth80mm) {
    tilloro::render::RenderOptions options;
    options.paperWidth = paperWidth;
    return tilloro::render::renderJob(job, options).paper;
}

// Rows of the paper that have ink.
int inkedRows(const Paper& paper) {
    int rows = 0;
    for (int y = 0; y < paper.height; ++y) {
        bool ink = false;
        for (int x = 0; x < paper.width && !ink; ++x) ink = paper.black(x, y);
        rows += ink;
    }
    return rows;
}

TEST_P(Wrapping, RendererDrawsAsManyLinesAsWereComposed) {
    const WrapCase c = GetParam();
    if (std::string(c.profile) == "impact40") GTEST_SKIP() << "the renderer draws thermal paper";
    const TilloroReceiptProfile p = TilloroReceiptProfile::builtin(c.profile);
    TilloroReceipt r(p);
    r.style(TL_STYLE_FONT, c.font).style(TL_STYLE_WIDTH, c.width).line(kWords);
    const size_t lines = linesOf(r.bytes()).size();
    // A line the renderer had to wrap again would make the paper longer.
    EXPECT_EQ(render(r.bytes(), p.paperWidth).height, static_cast<int>(lines) * 30);
}

class ImageForms : public testing::TestWithParam<const char*> {};

TEST_P(ImageForms, OneBitImageDrawsToTheDot) {
    Pattern p(203, 61);
    TilloroReceipt r(profile(GetParam()));
    r.imageGray(p.grey.data(), p.width, p.height, p.width, 0, TL_DITHER_FLOYD_STEINBERG);
    const Paper paper = render(r.bytes());
    ASSERT_GE(paper.height, p.height);
    int wrong = 0;
    for (int y = 0; y < paper.height; ++y)
        for (int x = 0; x < paper.width; ++x)
            wrong += paper.black(x, y) != (x < p.width && y < p.height && Pattern::black(x, y));
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageForms,
                         testing::Values("image = raster", "image = raster\nband-bytes = 100", "image = column",
                                         "image = graphics", "image = graphics\nband-bytes = 300"));

// Writes grey pixels as a PNG or JPEG file's bytes.
std::string pngOf(const Pattern& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, p.grey.data(), 0, nullptr);
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, &out[0], &size, 0, p.grey.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::string flatGreyJpeg(int width, int height, int grey) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width), static_cast<unsigned char>(grey));
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

TEST(ImageFiles, PngDrawsToTheDotAndWideImagesFitThePaper) {
    Pattern p(120, 40);
    TilloroReceipt r;
    r.imageData(pngOf(p), 0, TL_DITHER_THRESHOLD);
    const Paper paper = render(r.bytes());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(paper.black(x, y), x < p.width && Pattern::black(x, y)) << x << "," << y;

    Pattern wide(1200, 30);
    TilloroReceipt w(TilloroReceiptProfile::builtin("58mm"));
    w.imageData(pngOf(wide));
    const std::string b = body(w);
    ASSERT_EQ(b.compare(0, 4, std::string("\x1dv0\x00", 4)), 0);
    EXPECT_EQ(static_cast<unsigned char>(b[4]), 384 / 8);  // scaled to the 384-dot paper
}

TEST(ImageFiles, GreyJpegDithersToItsShade) {
    for (int grey : {64, 128, 192}) {
        for (int dither : {TL_DITHER_FLOYD_STEINBERG, TL_DITHER_ATKINSON, TL_DITHER_ORDERED}) {
            TilloroReceipt r;
            r.imageData(flatGreyJpeg(160, 64, grey), 0, dither);
            const Paper paper = render(r.bytes());
            int black = 0;
            for (int y = 8; y < 56; ++y)
                for (int x = 8; x < 152; ++x) black += paper.black(x, y);
            const double share = black / (48.0 * 144.0);
            // Atkinson passes on 3/4 of the error: darker shadows, lighter highlights.
            EXPECT_NEAR(share, 1.0 - grey / 255.0, dither == TL_DITHER_ATKINSON ? 0.1 : 0.03)
                << "grey " << grey << " dither " << dither;
        }
    }
}

// What zbarimg reads in the picture of a job ("" when nothing).
class ReadBack : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    }
    std::string decode(const std::string& job) {
        const std::string png = testing::TempDir() + "tlx-receipt-" + std::to_string(getpid()) + ".png";
        std::string error;
        if (!tilloro::render::writePng(render(job), png, error)) return "cannot write: " + error;
        FILE* pipe = popen(("zbarimg -q --raw '" + png + "' 2>/dev/null").c_str(), "r");
        std::string out;
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
        std::remove(png.c_str());
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(ReadBack, QrCodeNativeAndAsImage) {
    const std::string url = "https://example.com/r/0001?total=7.40";
    TilloroReceipt native;
    native.line("Scan me").qr(url, 5, 1).line("below");
    EXPECT_EQ(decode(native.bytes()), url);
    TilloroReceipt drawn(profile("symbols = barcode"));
    drawn.qr(url, 5, 2);
    EXPECT_EQ(decode(drawn.bytes()), url);
    EXPECT_NE(drawn.notes().at(0).find("as an image"), std::string::npos);
}

TEST_F(ReadBack, TheSampleReceiptDrawsItsLogoAndItsQrCode) {
    const TilloroReceipt r = tilloro::sample::composeSampleReceipt(LOGO_FILE);
    EXPECT_EQ(decode(r.bytes()), tilloro::sample::kReceiptUrl);
    // The logo, centred at the top: its first row of ink is the steam.
    const Paper paper = render(r.bytes());
    const int left = (paper.width - tilloro::sample::kLogoWidth) / 2;
    const std::string bits = tilloro::sample::logoBits();
    int wrong = 0;
    for (int y = 0; y < tilloro::sample::kLogoHeight; ++y)
        for (int x = 0; x < tilloro::sample::kLogoWidth; ++x)
            wrong += paper.black(left + x, y) !=
                     (((static_cast<unsigned char>(bits[static_cast<size_t>(y * 24 + x / 8)]) >> (7 - x % 8)) & 1) != 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(r.notes().empty()) << r.notes().front();
}

struct BarcodeCase {
    int type;
    const char* data;
    const char* read;  // what zbarimg reports (check digits added)
};

class BarcodeReadBack : public ReadBack, public testing::WithParamInterface<BarcodeCase> {};

TEST_P(BarcodeReadBack, NativeAndAsImage) {
    const BarcodeCase c = GetParam();
    TilloroReceipt native;
    native.barcode(c.type, c.data, 80, 3, TL_HRI_BELOW);
    EXPECT_EQ(decode(native.bytes()), c.read);
    TilloroReceipt drawn(profile("symbols = qr"));
    drawn.barcode(c.type, c.data, 80, 3, TL_HRI_BELOW);
    EXPECT_EQ(decode(drawn.bytes()), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Symbologies, BarcodeReadBack,
    testing::Values(BarcodeCase{TL_BARCODE_EAN13, "400638133393", "4006381333931"},
                    BarcodeCase{TL_BARCODE_EAN8, "9638507", "96385074"},
                    BarcodeCase{TL_BARCODE_UPC_A, "03600029145", "0036000291452"},  // read as EAN-13
                    BarcodeCase{TL_BARCODE_CODE39, "TILLORO-42", "TILLORO-42"},
                    BarcodeCase{TL_BARCODE_ITF, "12345678", "12345678"},
                    BarcodeCase{TL_BARCODE_CODE128, "Lot 12345678", "Lot 12345678"},
                    BarcodeCase{TL_BARCODE_CODE128, "20261225", "20261225"},
                    BarcodeCase{TL_BARCODE_UPC_E, "0123456", "0012345000065"},  // expanded to EAN-13
                    BarcodeCase{TL_BARCODE_CODABAR, "A40156B", "A40156B"}));

#ifdef TILLORO_HAVE_ZXING
// What zxing-cpp reads as PDF417 in the picture of a job ("" when nothing).
std::string decodePdf417(const std::string& job) {
    const Paper paper = render(job);
    std::vector<uint8_t> lum(paper.dots.size());
    for (size_t i = 0; i < lum.size(); ++i) lum[i] = paper.dots[i] ? 0 : 255;
    const ZXing::ImageView view(lum.data(), paper.width, paper.height, ZXing::ImageFormat::Lum);
    const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::PDF417));
    return result.isValid() ? result.text() : "";
}

const std::string kPdf417Data = "TILLORO 0001 2026-12-25 7.40 EUR";

TEST(Pdf417ReadBack, DrawnAsAnImageDecodesToItsData) {
    TilloroReceipt r(profile("symbols = qr barcode"));
    r.pdf417(kPdf417Data, 4, 2, 3);
    EXPECT_NE(r.notes().at(0).find("as an image"), std::string::npos);
    EXPECT_EQ(decodePdf417(r.bytes()), kPdf417Data);
}

// The printer's own GS ( k commands (cn 48), as the renderer draws them:
// automatic and given columns, two error correction levels, text around.
TEST(Pdf417ReadBack, NativeCommandsDecodeToTheirData) {
    for (auto [columns, level] : std::vector<std::pair<int, int>>{{0, 1}, {4, 2}, {3, 5}}) {
        TilloroReceipt r;
        r.line("above").pdf417(kPdf417Data, columns, level, 3).line("below");
        EXPECT_TRUE(r.notes().empty()) << r.notes().front();
        EXPECT_EQ(decodePdf417(r.bytes()), kPdf417Data) << "columns " << columns << " level " << level;
    }
}
#endif

// Accented text in WPC1252 and PC437 draws what the same text draws through
// WPC1252, byte for byte in Latin-1.
TEST(CodePageGlyphs, EachPageDrawsTheSameAccents) {
    const std::string text = "Caf\xc3\xa9 \xc3\xbc\xc3\xb1\xc3\x84\xc3\xa7\xc3\xa0";  // Café üñÄçà
    const std::string latin1 = "Caf\xe9 \xfc\xf1\xc4\xe7\xe0";
    const Paper reference = render(std::string("\x1b@\x1bt\x10", 5) + latin1 + "\n");
    for (int page : {0, 2, 16, 19}) {
        TilloroReceipt r(profile("code-pages = " + std::to_string(page)));
        r.line(text);
        EXPECT_TRUE(r.notes().empty()) << page;
        const Paper drawn = render(r.bytes());
        EXPECT_EQ(drawn.dots, reference.dots) << "page " << page;
        EXPECT_GT(inkedRows(drawn), 10);
    }
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The byte of page that stands for c, or 0 when it has none there.
unsigned char byteIn(const tilloro::render::CodePageTable& page, char32_t c) {
    for (int b = 0; b < 128; ++b)
        if (page.high[b] == c) return static_cast<unsigned char>(0x80 + b);
    return 0;
}

// Letters (in the C.UTF-8 locale's sense) rank before other characters.
bool isLetter(char32_t c) {
    static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8Locale && iswalpha_l(static_cast<wint_t>(c), utf8Locale);
}

// The pages of the builder's table, in the printer's ESC t numbering.
// (Page 31, TCVN-3's capitals, lacks a..z, which the test's text has.)
const int kAllPages[] = {0,  1,  2,  3,  4,  5,  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                         26, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};

class EveryCodePage : public testing::TestWithParam<int> {};

// A few of the page's own characters (taken from what iconv says its upper
// half holds), composed in UTF-8 for a printer with that page alone, draw
// the glyphs those characters draw through another page that has them.
TEST_P(EveryCodePage, DrawsTheGlyphsAnotherPageDrawsForTheSameText) {
    using tilloro::render::CodePageTable;
    const int number = GetParam();
    const CodePageTable* page = tilloro::render::codePageTable(number);
    ASSERT_NE(page, nullptr) << "the renderer does not know page " << number;
    if (!page->known) GTEST_SKIP() << "the renderer has no converter for page " << number << " (" << page->name << ")";

    // The builder's converter may lack some of what the renderer draws (the
    // graphics of page 1): those are left out, and the page skipped when
    // none is left.
    std::vector<char32_t> own, lacking;
    for (char32_t c : page->high) {
        if (c < 0xA0) continue;
        TilloroReceipt probe(profile("code-pages = " + std::to_string(number)));
        probe.line(utf8(c));
        for (const std::string& note : probe.notes())
            if (note.find("not available") != std::string::npos) GTEST_SKIP() << note;
        (probe.notes().empty() ? own : lacking).push_back(c);
    }
    if (!lacking.empty())
        std::cout << "page " << number << " (" << page->name << "): " << lacking.size()
                  << " characters the renderer draws are not in the builder's converter, first U+" << std::hex
                  << static_cast<unsigned>(lacking.front()) << std::dec << "\n";

    // The other page sharing most characters with this one, letters first.
    const CodePageTable* other = nullptr;
    std::vector<char32_t> shared;
    for (int n : kAllPages) {
        const CodePageTable* candidate = tilloro::render::codePageTable(n);
        if (n == number || !candidate || !candidate->known) continue;
        std::vector<char32_t> letters, others;
        for (char32_t c : own)
            if (byteIn(*candidate, c)) (isLetter(c) ? letters : others).push_back(c);
        letters.insert(letters.end(), others.begin(), others.end());
        if (letters.size() > shared.size()) {
            other = candidate;
            shared = letters;
        }
    }
    if (!other) GTEST_SKIP() << "no other page has a character of page " << number << " (" << page->name << ")";
    if (shared.size() > 8) shared.resize(8);

    std::string text = "Ab ", reference = "\x1b@\x1bt" + std::string(1, static_cast<char>(other->number)) + "Ab ";
    for (char32_t c : shared) {
        text += utf8(c);
        reference += static_cast<char>(byteIn(*other, c));
    }
    TilloroReceipt r(profile("code-pages = " + std::to_string(number)));
    r.line(text);
    for (const std::string& note : r.notes())
        if (note.find("not available") != std::string::npos) GTEST_SKIP() << note;
    EXPECT_TRUE(r.notes().empty()) << r.notes().front();
    const Paper drawn = render(r.bytes());
    EXPECT_EQ(drawn.dots, render(reference + "\n").dots)
        << "page " << number << " (" << page->name << ") against page " << other->number << " (" << other->name
        << ") for " << text;
    EXPECT_GT(inkedRows(drawn), 10);
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryCodePage, testing::ValuesIn(kAllPages));

// A character no page of the table has is replaced, said so, and drawn as
// the replacement.
TEST(CodePageGlyphs, ReplacementIsDrawnAndReported) {
    std::string everyPage = "code-pages =";
    for (int n : kAllPages) everyPage += " " + std::to_string(n);
    TilloroReceipt r(profile(everyPage));
    r.line("A \xee\x80\x80 B");  // private use: no page (and no font) has it
    bool replaced = false;
    for (const std::string& note : r.notes()) replaced = replaced || note.find("U+E000") != std::string::npos;
    EXPECT_TRUE(replaced);
    EXPECT_EQ(render(r.bytes()).dots, render("\x1b@A ? B\n").dots);
}
#endif  // TILLORO_HAVE_RENDERER

}  // namespace
