// Text the printer's code pages lack, drawn as image lines: which lines
// are drawn and which stay text, cells counted by East Asian Width so that
// drawn lines keep the columns of the text lines around them, styles and
// right-to-left alignment on the paper the virtual printer's renderer
// draws, and the notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TilloroReceipt.h"
#include "receipt_bytes.h"
#include "receipt_render.h"

namespace {

using receipt_bytes::count;

using tilloro::render::Paper;

const std::string kRaster("\x1d\x76\x30", 3);  // GS v 0

Paper render(const TilloroReceipt& r) {
    const Paper paper = tilloro::render::renderJob(r.bytes()).paper;
    if (const char* dir = std::getenv("TILLORO_TEST_PICTURES")) {
        std::string error;
        tilloro::render::writePng(paper, std::string(dir) + "/" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png",
                                  error);
    }
    return paper;
}

// The columns with ink between rows top and bottom: first and last, -1 if none.
struct Ink {
    int left = -1, right = -1, dots = 0;
};
Ink inkIn(const Paper& p, int top, int bottom, int fromX = 0, int toX = 1 << 20) {
    Ink ink;
    for (int y = top; y < bottom && y < p.height; ++y)
        for (int x = std::max(0, fromX); x < std::min(p.width, toX); ++x)
            if (p.black(x, y)) {
                if (ink.left < 0 || x < ink.left) ink.left = x;
                ink.right = std::max(ink.right, x);
                ++ink.dots;
            }
    return ink;
}

// Text lines are 30 dots apart on the renderer's paper, from the top.
Ink inkOfLine(const Paper& p, int line, int fromX = 0, int toX = 1 << 20) {
    return inkIn(p, line * 30, line * 30 + 30, fromX, toX);
}


// ---- Which lines are drawn ---------------------------------------------------------

TEST(DrawnLines, OnlyLinesWithACharacterNoPageHasAreDrawnAndThenWhole) {
    TilloroReceipt r;
    r.line("Grüße, Ελλάδα, Россия");  // all in the 80mm profile's pages
    EXPECT_EQ(count(r.bytes(), kRaster), 0u);
    EXPECT_TRUE(r.notes().empty());
    r.line("Total 合計 12.50");
    EXPECT_EQ(count(r.bytes(), kRaster), 1u);
    // The Latin part of that line is drawn too, not printed.
    EXPECT_EQ(r.bytes().find("Total"), std::string::npos);
    EXPECT_EQ(r.bytes().find("12.50"), std::string::npos);
}

TEST(DrawnLines, TextAlreadyOnTheLineIsTakenBackAndStylesBetweenAreKept) {
    TilloroReceipt r;
    r.text("Name: ").style(TL_STYLE_EMPHASIS, 1).text("山田").style(TL_STYLE_EMPHASIS, 0).line(" san");
    const std::string& b = r.bytes();
    EXPECT_EQ(b.find("Name"), std::string::npos);
    EXPECT_EQ(b.find("san"), std::string::npos);
    EXPECT_EQ(count(b, kRaster), 1u);
    // The printer's emphasis is where the builder left it.
    EXPECT_NE(b.find("\x1b\x45\x01"), std::string::npos);
    EXPECT_LT(b.find("\x1b\x45\x01"), b.find(std::string("\x1b\x45\x00", 3)));
    // All of it on one line of paper: "Name:" left of the name.
    const Paper p = render(r);
    EXPECT_LE(p.height, 30 + 2);
    const Ink name = inkOfLine(p, 0, 0, 6 * 12);
    const Ink family = inkOfLine(p, 0, 6 * 12, 10 * 12);
    EXPECT_GE(name.left, 0);
    EXPECT_GE(family.left, 6 * 12);
}

TEST(DrawnLines, NoteSaysOnceHowManyCharactersWereDrawn) {
    TilloroReceipt r;
    r.line("日本語").text("ok ").line("中文");  // "ok" taken back and drawn
    size_t drawnNotes = 0;
    for (const std::string& n : r.notes())
        if (n.find("drawn as images") != std::string::npos) {
            ++drawnNotes;
            EXPECT_EQ(n.substr(0, 2), "7 ") << n;  // 3 + 2 + 2, the space not counted
        }
    EXPECT_EQ(drawnNotes, 1u);
}

TEST(DrawnLines, ThaiIsTextOnlyWhereThePrinterPutsItsMarksInTheLettersCells) {
    TilloroReceipt separate(TilloroReceiptProfile::parse("code-pages = 0 20"));
    separate.line("ข้าว 65").line("ขาว 65");  // the second has no mark
    EXPECT_EQ(count(separate.bytes(), kRaster), 1u);
    EXPECT_NE(separate.bytes().find("\xa2\xd2\xc7 65"), std::string::npos);
    TilloroReceipt combined(TilloroReceiptProfile::parse("code-pages = 0 20\nthai-marks = combined"));
    combined.line("ข้าว 65");
    EXPECT_EQ(count(combined.bytes(), kRaster), 0u);
    // On the renderer's Thai page the mark is in the letter's cell: the
    // text takes the cells the drawn line gives it.
    EXPECT_EQ(inkOfLine(render(combined), 0).right / 12, inkOfLine(render(separate), 0).right / 12);
}

TEST(DrawnLines, WithoutAFontTheCharacterIsReplacedAsBefore) {
    TilloroReceipt r(TilloroReceiptProfile::parse("fonts = /nonexistent/font.ttf"));
    r.line("日本");
    EXPECT_EQ(count(r.bytes(), kRaster), 0u);
    // A replacement and a space for each: the cells the character takes.
    EXPECT_NE(r.bytes().find("? ? "), std::string::npos);
    bool namedFont = false, replaced = false;
    for (const std::string& n : r.notes()) {
        namedFont = namedFont || n.find("/nonexistent/font.ttf") != std::string::npos;
        replaced = replaced || n.find("U+65E5") != std::string::npos;
    }
    EXPECT_TRUE(namedFont);
    EXPECT_TRUE(replaced);
}

TEST(DrawnLines, EmojiAreDrawnWhereAFontHasThemElseReplaced) {
    TilloroReceipt r;
    r.leftRight("\u2615 Coffee", "|");  // hot beverage: in Noto Sans Symbols 2
    r.leftRight("\U0001F984 Unicorn", "|");  // in no monochrome font installed
    const Paper p = render(r);
    EXPECT_GE(inkOfLine(p, 0, 0, 24).dots, 60);  // a glyph in the first two cells
    EXPECT_GE(inkOfLine(p, 0, 47 * 12).left, 47 * 12);
    EXPECT_GE(inkOfLine(p, 1, 47 * 12).left, 47 * 12);  // two cells kept for the replacement
    bool replaced = false;
    for (const std::string& n : r.notes()) replaced = replaced || n.find("U+1F984") != std::string::npos;
    EXPECT_TRUE(replaced);
}

TEST(DrawnLines, ProfileFontsKeySetsTheChain) {
    const TilloroReceiptProfile p = TilloroReceiptProfile::parse("fonts = /a.ttf  /b.otf\n");
    EXPECT_EQ(p.fonts, (std::vector<std::string>{"/a.ttf", "/b.otf"}));
    EXPECT_TRUE(TilloroReceiptProfile::builtin("80mm").fonts.empty());
}

// Rows of the paper inked from edge to edge.
int solidRows(const Paper& p, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) rows += inkIn(p, y, y + 1).dots >= p.width - 1;
    return rows;
}

TEST(Rules, BoxDrawingRulesAreSolidAsTextOrAsAnImageLine) {
    for (const char* pages : {"code-pages = 0", "code-pages = 16"}) {  // PC437 has box drawing, WPC1252 not
        TilloroReceipt r(TilloroReceiptProfile::parse(pages));
        r.rule("\u2500").rule("\u2550");
        EXPECT_EQ(count(r.bytes(), kRaster), std::string(pages) == "code-pages = 0" ? 0u : 2u) << pages;
        const Paper p = render(r);
        EXPECT_GE(solidRows(p, 0, 30), 1) << pages;
        EXPECT_GE(solidRows(p, 30, 60), 1) << pages;  // the renderer's own ═ is drawn as it draws it
        EXPECT_EQ(p.height, 60) << pages;
        if (std::string(pages) == "code-pages = 16") {
            EXPECT_EQ(solidRows(p, 30, 60), 4);  // two lines of two dots
        }
    }
}

// ---- Cells ------------------------------------------------------------------------

struct CellCase {
    const char* text;
    int cells;
};

class Cells : public ::testing::TestWithParam<CellCase> {};

// A drawn line as wide as its cells, and so a line of the printer's
// kanji mode (on 80mm-jp, where the Japanese characters are text): the
// right part after the cells counted.
TEST_P(Cells, LeftRightPutsTheRightPartAfterTheCellsOfTheLeft) {
    const CellCase c = GetParam();
    for (const char* profile : {"80mm", "80mm-jp"}) {
        TilloroReceipt r(TilloroReceiptProfile::builtin(profile));
        // 48 cells: the left text, the fill, then "|" in the last cell.
        r.leftRight(c.text, "|", " ");
        const Paper p = render(r);
        const Ink bar = inkOfLine(p, 0, 47 * 12, 48 * 12);
        EXPECT_GE(bar.left, 47 * 12) << profile;
        // The left part ends in the cell its count says.
        const Ink left = inkOfLine(p, 0, 0, 46 * 12);
        EXPECT_LT(left.right, c.cells * 12 + 2) << c.text << " on " << profile;
        EXPECT_GE(left.right, (c.cells - 1) * 12) << c.text << " on " << profile;
    }
}

INSTANTIATE_TEST_SUITE_P(EastAsianWidth, Cells,
                         ::testing::Values(CellCase{"日本語", 6},           // wide
                                           CellCase{"한국어 ok", 9},        // Hangul syllables are wide
                                           CellCase{"ＡＢ", 4},             // fullwidth forms
                                           CellCase{"ｶﾀｶﾅ", 4},            // halfwidth katakana
                                           CellCase{"Tiếng Việt", 10},      // precomposed, narrow
                                           CellCase{"e\u0301e\u0301e", 3},  // combining marks take none
                                           CellCase{"สวัสดี", 4}));         // Thai marks above take none

TEST(Columns, DrawnRowsLineUpWithTextRows) {
    TilloroReceipt r;
    r.columns({{12, TL_ALIGN_LEFT}, {0, TL_ALIGN_LEFT}, {8, TL_ALIGN_RIGHT}});
    r.row({"Apple", "x2", "3.50"});
    r.row({"りんご", "x2", "3.50"});
    r.row({"Äpfel", "x2", "13.50"});
    EXPECT_EQ(count(r.bytes(), kRaster), 1u);
    const Paper p = render(r);
    // The second column starts at cell 13, the prices end at the last cell.
    for (int line = 0; line < 3; ++line) {
        const Ink second = inkOfLine(p, line, 12 * 12, 20 * 12);
        const Ink price = inkOfLine(p, line, 39 * 12, 48 * 12);
        EXPECT_GE(second.left, 13 * 12) << "line " << line;
        EXPECT_LE(second.left, 13 * 12 + 4) << "line " << line;
        EXPECT_GE(price.right, 48 * 12 - 6) << "line " << line;
        EXPECT_LT(inkOfLine(p, line, 0, 12 * 12).right, 12 * 12) << "line " << line;
    }
}

TEST(Wrapping, WideCharactersWrapAtTheirCells) {
    TilloroReceipt r;
    // 30 wide characters: 24 fill the 48 cells of a line.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "字";
    r.line(text);
    EXPECT_EQ(count(r.bytes(), kRaster), 2u);
    const Paper p = render(r);
    EXPECT_GE(inkOfLine(p, 0).right, 47 * 12);
    EXPECT_LT(inkOfLine(p, 1).right, 12 * 12);
    EXPECT_GE(inkOfLine(p, 1).right, 11 * 12 - 4);
}

TEST(Wrapping, ReplacedWideCharactersKeepTheirCells) {
    // No font: each wide character is the replacement and a space.
    TilloroReceipt r(TilloroReceiptProfile::parse("fonts = /nonexistent/font.ttf"));
    std::string text;
    for (int i = 0; i < 30; ++i) text += "字";
    r.line(text);
    std::string twentyFour;
    for (int i = 0; i < 24; ++i) twentyFour += "? ";
    EXPECT_EQ(r.bytes().substr(2), twentyFour + "\n" + twentyFour.substr(0, 12) + "\n");
}

// ---- Direction and styles ---------------------------------------------------------

TEST(Direction, RightToLeftLinesAlignRightAndTablesKeepTheirColumns) {
    TilloroReceipt r;
    r.line("שלום 12.50");
    r.line("مرحبا");
    r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).line("שלום").style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
    r.columns({{10, TL_ALIGN_LEFT}, {0, TL_ALIGN_RIGHT}});
    r.row({"Total", "שלום"});
    const Paper p = render(r);
    EXPECT_GE(inkOfLine(p, 0).right, 576 - 6);
    EXPECT_GE(inkOfLine(p, 1).right, 576 - 6);
    const Ink centred = inkOfLine(p, 2);
    EXPECT_NEAR((centred.left + centred.right) / 2, 288, 12);
    EXPECT_LT(inkOfLine(p, 3).left, 12);
    EXPECT_GE(inkOfLine(p, 3).right, 576 - 6);
}

TEST(Direction, NumbersInRightToLeftTextStayInReadingOrder) {
    // "שלום 12" drawn: the number left of the word (read right to left),
    // its digits left to right.
    TilloroReceipt r;
    r.line("שלום 12");
    const Paper p = render(r);
    const Ink all = inkOfLine(p, 0);
    const Ink word = inkOfLine(p, 0, all.right - 4 * 12, 576);
    const Ink number = inkOfLine(p, 0, 0, all.right - 5 * 12);
    EXPECT_GE(word.dots, 40);
    EXPECT_GE(number.dots, 20);
    EXPECT_GE(number.left, 576 - 7 * 12 - 2);
}

TEST(Styles, ApplyToDrawnText) {
    auto inkOf = [](int style, int value) {
        TilloroReceipt r;
        if (style) r.style(style, value);
        r.line("日本");
        return render(r);
    };
    const Paper plain = inkOf(0, 0);
    const Ink plainInk = inkIn(plain, 0, plain.height);
    // Width 2: twice the cells.
    const Paper wide = inkOf(TL_STYLE_WIDTH, 2);
    EXPECT_NEAR(inkIn(wide, 0, wide.height).right, 2 * plainInk.right, 4);
    // Height 2: a line twice as high.
    const Paper tall = inkOf(TL_STYLE_HEIGHT, 2);
    EXPECT_GE(tall.height, 48);
    EXPECT_GT(inkIn(tall, 0, tall.height).dots, plainInk.dots * 3 / 2);
    // Emphasis: more ink in the same place.
    const Paper bold = inkOf(TL_STYLE_EMPHASIS, 1);
    EXPECT_GT(inkIn(bold, 0, bold.height).dots, plainInk.dots * 11 / 10);
    // Underline: a row of black under the cells.
    const Paper under = inkOf(TL_STYLE_UNDERLINE, 2);
    int fullRows = 0;
    for (int y = 0; y < 30; ++y) fullRows += inkIn(under, y, y + 1, 0, 48).dots == 48;
    EXPECT_EQ(fullRows, 2);
    // Reverse: white on black, the black cells wider than the glyphs.
    const Paper reversed = inkOf(TL_STYLE_REVERSE, 1);
    EXPECT_GT(inkIn(reversed, 0, 24, 0, 48).dots, 48 * 24 / 2);
    EXPECT_EQ(inkIn(reversed, 0, 24, 48).dots, 0);
}

TEST(Styles, FontBCellsAreNarrower) {
    TilloroReceipt r;
    r.style(TL_STYLE_FONT, 1).leftRight("日本", "|");
    const Paper p = render(r);
    // Font B: 64 cells of 9 dots; "|" in the last one.
    EXPECT_GE(inkIn(p, 0, p.height, 63 * 9).left, 63 * 9);
    EXPECT_LT(inkIn(p, 0, p.height, 0, 40 * 9).right, 4 * 9 + 2);
}

}  // namespace
