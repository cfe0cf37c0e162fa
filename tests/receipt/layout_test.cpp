// The layout a receipt designer expects: solid rules, table borders and
// boxes with their lines joined, cells spanning columns, per-cell styles,
// overflow and vertical alignment; upside-down and turned text; RGBA
// images, gamma and threshold. Bytes are checked where the bytes are the
// point (on every platform); on Linux the renderer draws the receipts and
// the pictures are looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "TilloroReceipt.h"
#include "receipt_bytes.h"

#ifdef TILLORO_HAVE_RENDERER
#include "receipt_render.h"
#endif

namespace {

using receipt_bytes::bytesOf;
using receipt_bytes::count;


// The box drawing characters in PC437, the code page the built-in
// profiles print them in, and ASCII as it is.
std::string pc437(const std::u32string& text) {
    // Single and double lines only, with no junctions that mix the two, so an expected table keeps
    // to one kind.
    static const std::map<char32_t, unsigned char> kBox = {
        {U'─', 0xC4}, {U'│', 0xB3}, {U'┌', 0xDA}, {U'┐', 0xBF}, {U'└', 0xC0}, {U'┘', 0xD9},
        {U'├', 0xC3}, {U'┤', 0xB4}, {U'┬', 0xC2}, {U'┴', 0xC1}, {U'┼', 0xC5}, {U'═', 0xCD},
        {U'║', 0xBA}, {U'╔', 0xC9}, {U'╗', 0xBB}, {U'╚', 0xC8}, {U'╝', 0xBC}, {U'╠', 0xCC},
        {U'╣', 0xB9}, {U'╦', 0xCB}, {U'╩', 0xCA}, {U'╬', 0xCE}};
    std::string out;
    // at() throws for a character that is neither ASCII nor in the map, so a typing slip in an
    // expected table fails loudly.
    for (char32_t c : text) out += static_cast<char>(c < 0x80 ? c : kBox.at(c));
    return out;
}

// The receipt's bytes after ESC @, in lines.
std::vector<std::string> linesOf(const TilloroReceipt& r) {
    std::vector<std::string> lines;
    // The two bytes of ESC @ are dropped.
    const std::string bytes = r.bytes().substr(2);
    size_t start = 0;
    // Only lines ended by a line feed are returned: "ab\ncd" gives just "ab", so bytes after the
    // last line feed are not compared.
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

// Turns tables drawn in the source into the bytes linesOf returns, one string a line.
std::vector<std::string> expected(const std::vector<std::u32string>& lines) {
    std::vector<std::string> out;
    for (const std::u32string& l : lines) out.push_back(pc437(l));
    return out;
}

const std::string kRaster("\x1d\x76\x30", 3);  // GS v 0

// ---- Rules -----------------------------------------------------------------------

struct RuleCase {
    const char* what;
    // A plain function pointer, so the lambdas given here cannot capture anything.
    void (*make)(TilloroReceipt&);
    std::string bytes;  // after ESC @
};

// The cases register as Layout/Rules, which keeps them apart from the plain tests named Rules
// below.
class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, AreSolidByDefault) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    GetParam().make(r);
    EXPECT_EQ(r.bytes().substr(2), GetParam().bytes);
}

// The rules are 32 characters long, the full line of the 58mm profile. Default and Single must
// give the same bytes, while a pattern of "-" is repeated as it is and not turned into a solid
// line.
INSTANTIATE_TEST_SUITE_P(
    Layout, Rules,
    ::testing::Values(
        RuleCase{"Default", [](TilloroReceipt& r) { r.rule(); }, std::string(32, '\xC4') + "\n"},
        RuleCase{"Single", [](TilloroReceipt& r) { r.ruleLine(TL_LINE_SINGLE); }, std::string(32, '\xC4') + "\n"},
        RuleCase{"Double", [](TilloroReceipt& r) { r.ruleLine(TL_LINE_DOUBLE); }, std::string(32, '\xCD') + "\n"},
        RuleCase{"DashesAsAsked", [](TilloroReceipt& r) { r.rule("-"); }, std::string(32, '-') + "\n"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.what); });

TEST(Rules, OfTheCInterface) {
    TlReceipt* r = TlReceiptCreate("58mm");
    ASSERT_NE(r, nullptr);
    // A null pattern gives the same solid single line as rule() without arguments.
    EXPECT_EQ(TlReceiptRule(r, nullptr), TL_ERROR_NONE);
    EXPECT_EQ(TlReceiptRuleLine(r, TL_LINE_DOUBLE), TL_ERROR_NONE);
    // The refused call must add nothing: the bytes below hold the two accepted rules only.
    EXPECT_EQ(TlReceiptRuleLine(r, TL_LINE_NONE), TL_ERROR_BAD_ARGUMENT);
    size_t length = 0;
    const char* bytes = TlReceiptBytes(r, &length);
    EXPECT_EQ(std::string(bytes + 2, length - 2), std::string(32, '\xC4') + "\n" + std::string(32, '\xCD') + "\n");
    TlReceiptFree(r);
}

TEST(Rules, WithoutBoxDrawingInThePagesAreImageLines) {
    TilloroReceipt r(TilloroReceiptProfile::parse("code-pages = 16"));  // WPC1252: no box drawing
    r.rule().ruleLine(TL_LINE_DOUBLE);
    const std::string bytes = r.bytes();
    EXPECT_NE(bytes.find(kRaster), std::string::npos);
    // The second search starts one byte past the first match, so it finds the double rule's own
    // image.
    EXPECT_NE(bytes.find(kRaster, bytes.find(kRaster) + 1), std::string::npos);
    // An image moves the paper by its own height; a line feed after it would leave a gap.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
}

// ---- Tables ----------------------------------------------------------------------

struct TableCase {
    const char* what;
    void (*make)(TilloroReceipt&);
    // Compared whole, so spaces at the end of a line count.
    std::vector<std::u32string> lines;
};

class Tables : public ::testing::TestWithParam<TableCase> {};

TEST_P(Tables, LayOutTheirLinesAndBorders) {
    // 32 characters a line, box drawing and no "…" (PC437).
    TilloroReceipt r(TilloroReceiptProfile::parse("paper-width = 384\ncolumns-a = 32\ncode-pages = 0"));
    GetParam().make(r);
    EXPECT_EQ(linesOf(r), expected(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, Tables,
    ::testing::Values(
        TableCase{"BoxWithHeaderRule",
                  [](TilloroReceipt& r) {
                      // Width 0 takes what is left: 32 - 6 - 7 - 4 column lines = 15. "Croissant
                      // aux amandes" has 21 characters and wraps at the space, and the other cells
                      // are padded on the second line.
                      r.columns({{6, TL_ALIGN_LEFT}, {0, TL_ALIGN_LEFT}, {7, TL_ALIGN_RIGHT}});
                      r.tableBorder(TL_LINE_SINGLE, true);
                      r.row({"Qty", "Item", "Price"}).tableRule();
                      r.row({"2", "Croissant aux amandes", "3.80"}).tableEnd();
                  },
                  {U"┌──────┬───────────────┬───────┐", U"│Qty   │Item           │  Price│",
                   U"├──────┼───────────────┼───────┤", U"│2     │Croissant aux  │   3.80│",
                   U"│      │amandes        │       │", U"└──────┴───────────────┴───────┘"}},
        TableCase{"SpansJoinTheLines",
                  [](TilloroReceipt& r) {
                      // The last column gets 32 - 20 - 4 = 8. A cell over the first two is 10 + 1
                      // + 10 = 21 wide, as it also covers the line between them.
                      r.columns({{10, TL_ALIGN_LEFT}, {10, TL_ALIGN_LEFT}, {0, TL_ALIGN_RIGHT}});
                      r.tableBorder(TL_LINE_SINGLE, true);
                      // The joints of this rule depend on the row below, which is not given yet: ┴
                      // where the column line ends at the span, ┼ where it goes on.
                      r.row({"a", "b", "c"}).tableRule();
                      r.cellRow({{"Total", 2}, {"9.99"}}).tableEnd();
                  },
                  {U"┌──────────┬──────────┬────────┐", U"│a         │b         │       c│",
                   U"├──────────┴──────────┼────────┤", U"│Total                │    9.99│",
                   U"└─────────────────────┴────────┘"}},
        TableCase{"Double",
                  [](TilloroReceipt& r) {
                      // The second column is 32 - 4 - 3 = 25 wide, so "y" stands between 12 and 12
                      // spaces.
                      r.columns({{4, TL_ALIGN_LEFT}, {0, TL_ALIGN_CENTER}});
                      r.tableBorder(TL_LINE_DOUBLE, true);
                      // The opposite of the case before: the first row spans both columns, so the
                      // top line has no joint and the rule under it has ╦, where the column line
                      // begins.
                      r.cellRow({{"Summary", 2}}).tableRule().row({"x", "y"}).tableEnd();
                  },
                  {U"╔" + std::u32string(30, U'═') + U"╗", U"║Summary" + std::u32string(23, U' ') + U"║",
                   U"╠════╦" + std::u32string(25, U'═') + U"╣",
                   U"║x   ║" + std::u32string(12, U' ') + U"y" + std::u32string(12, U' ') + U"║",
                   U"╚════╩" + std::u32string(25, U'═') + U"╝"}},
        TableCase{"LinesWithoutABox",
                  [](TilloroReceipt& r) {
                      r.columns({{5, TL_ALIGN_LEFT}, {5, TL_ALIGN_LEFT}});
                      // Without a box only the line between the columns is left. The last cell is
                      // not padded then, but the rule still covers its full width: 5 + 1 + 5.
                      r.tableBorder(TL_LINE_SINGLE, false);
                      r.row({"ab", "cd"}).tableRule().row({"e", "f"}).tableEnd();
                  },
                  {U"ab   │cd", U"─────┼─────", U"e    │f"}},
        TableCase{"VerticalAlignment",
                  [](TilloroReceipt& r) {
                      r.columns({{4, TL_ALIGN_LEFT},
                                 {4, TL_ALIGN_LEFT, TL_OVERFLOW_WRAP, TL_VALIGN_MIDDLE},
                                 {4, TL_ALIGN_LEFT, TL_OVERFLOW_WRAP, TL_VALIGN_BOTTOM}});
                      // "aa bb" is 5 characters, too many for a width of 4, so the first cell
                      // takes three lines; "x" goes to the second and "y" to the third. Without
                      // borders one space parts the columns, which puts "y" after 4 + 1 + 4 + 1 =
                      // 10 characters.
                      r.row({"aa bb cc", "x", "y"});
                  },
                  {U"aa", U"bb   x", U"cc        y"}},
        TableCase{"ClipAndEllipsis",
                  [](TilloroReceipt& r) {
                      // PC437 has no "…": three dots.
                      r.columns({{6, TL_ALIGN_LEFT, TL_OVERFLOW_CLIP}, {6, TL_ALIGN_LEFT, TL_OVERFLOW_ELLIPSIS}});
                      // The dots count towards the width, so 6 leaves three letters: "Cap...".
                      // "Tea" fits and stays as it is in both columns.
                      r.row({"Cappuccino", "Cappuccino"}).row({"Tea", "Tea"});
                  },
                  {U"Cappuc Cap...", U"Tea    Tea"}},
        TableCase{"NewColumnsCloseTheBox",
                  [](TilloroReceipt& r) {
                      r.columns({{0, TL_ALIGN_LEFT}}).tableBorder(TL_LINE_SINGLE, true).row({"one"});
                      // Setting new columns draws the bottom line of the open box, with no
                      // tableEnd.
                      r.columns({{3, TL_ALIGN_LEFT}});
                  },
                  {U"┌──────────────────────────────┐", U"│one                           │",
                   U"└──────────────────────────────┘"}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.what); });

TEST(Tables, TheEllipsisIsOneCharacterWhereAPageHasIt) {
    TilloroReceipt r(TilloroReceiptProfile::parse("code-pages = 16"));  // WPC1252: … is 0x85
    // Five letters and the ellipsis fill the 6 characters. The second text is cut after "Cafe ",
    // and that space is dropped. ESC t 16 is sent once, before the first character that needs the
    // page, and holds for the next row.
    r.columns({{6, TL_ALIGN_LEFT, TL_OVERFLOW_ELLIPSIS}}).row({"Cappuccino"}).row({"Cafe au lait"});
    EXPECT_EQ(r.bytes().substr(2), "Cappu\x1bt\x10\x85\nCafe\x85\n");  // no space before it
}

TEST(Tables, CellStylesCoverTheirTextOnly) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    r.columns({{5, TL_ALIGN_LEFT}, {5, TL_ALIGN_LEFT}});
    r.cellRow({{"ab", 1, -1, TL_CELL_EMPHASIS}, {"cd", 1, TL_ALIGN_RIGHT, TL_CELL_REVERSE | TL_CELL_UNDERLINE}});
    // The seven spaces are 3 of padding after "ab", 1 between the columns and 3 before "cd"; none
    // is emphasised, underlined or reversed. The expected bytes contain zeros, at which a
    // std::string made from the bare literal would end.
    EXPECT_EQ(r.bytes().substr(2), bytesOf("\x1b" "E\x01" "ab\x1b" "E\x00" "       \x1b-\x01\x1d" "B\x01"
                                           "cd\x1b-\x00\x1d" "B\x00\n"));
    // On top of the receipt's own: emphasis already on stays on.
    TilloroReceipt bold(TilloroReceiptProfile::builtin("58mm"));
    // The cell neither repeats ESC E 1 nor ends with ESC E 0, which would switch off the emphasis
    // of the text after it.
    bold.columns({{5, TL_ALIGN_LEFT}}).style(TL_STYLE_EMPHASIS, 1).cellRow({{"ab", 1, -1, TL_CELL_EMPHASIS}});
    EXPECT_EQ(bold.bytes().substr(2), bytesOf("\x1b" "E\x01" "ab\n"));
}

TEST(Tables, RowsGivenCellByCellThroughTheCInterface) {
    TlReceipt* r = TlReceiptCreate("58mm");
    ASSERT_NE(r, nullptr);
    // As in SpansJoinTheLines, the last column becomes 8 wide inside the box.
    const int widths[] = {10, 10, 0};
    ASSERT_EQ(TlReceiptColumns(r, 3, widths, nullptr), TL_ERROR_NONE);
    ASSERT_EQ(TlReceiptTableBorder(r, TL_LINE_SINGLE, 1), TL_ERROR_NONE);
    // Columns count from 0, so 2 is the last one.
    ASSERT_EQ(TlReceiptColumnLayout(r, 2, TL_OVERFLOW_CLIP, TL_VALIGN_BOTTOM), TL_ERROR_NONE);
    EXPECT_EQ(TlReceiptCell(r, "Total", 2, -1, 0), TL_ERROR_NONE);
    size_t before = 0;
    TlReceiptBytes(r, &before);
    // The 2 bytes are ESC @: the top line of the box is held back with the unfinished row.
    EXPECT_EQ(before, 2u);  // nothing until the row is full
    EXPECT_EQ(TlReceiptCell(r, "x", 2, -1, 0), TL_ERROR_BAD_ARGUMENT);  // past the last column; the row stays
    // Fills the row, which is then laid out. Clipping to 8 characters leaves "9.99 and".
    EXPECT_EQ(TlReceiptCell(r, "9.99 and more", 1, TL_ALIGN_RIGHT, 0), TL_ERROR_NONE);
    EXPECT_EQ(TlReceiptTableEnd(r), TL_ERROR_NONE);
    size_t length = 0;
    const char* bytes = TlReceiptBytes(r, &length);
    EXPECT_EQ(std::string(bytes + 2, length - 2), pc437(U"┌─────────────────────┬────────┐\n"
                                                        U"│Total                │9.99 and│\n"
                                                        U"└─────────────────────┴────────┘\n"));
    // Refused: bad lines, box, column, overflow, alignment, style, NULL text.
    EXPECT_EQ(TlReceiptTableBorder(r, 3, 1), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptTableBorder(r, TL_LINE_SINGLE, 2), TL_ERROR_BAD_ARGUMENT);
    // Three columns are set, so 2 is the highest index.
    EXPECT_EQ(TlReceiptColumnLayout(r, 3, 0, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptColumnLayout(r, 0, 3, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptColumnLayout(r, 0, 0, 3), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptCell(r, "a", 1, 3, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptCell(r, "a", 1, -1, 8), TL_ERROR_BAD_ARGUMENT);
    // A cell covers at least one column.
    EXPECT_EQ(TlReceiptCell(r, "a", 0, -1, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptCell(r, nullptr, 1, -1, 0), TL_ERROR_BAD_ARGUMENT);
    TlReceiptFree(r);
}

TEST(Tables, ABoxTooWideForTheLineIsRefusedAndAddsNothing) {
    TilloroReceipt r(TilloroReceiptProfile::builtin("58mm"));
    // Without a box the row needs 15 + 1 + 15 = 31 of the 32 characters and fits.
    r.columns({{15, TL_ALIGN_LEFT}, {15, TL_ALIGN_LEFT}}).row({"fits", "without a box"});
    const std::string before = r.bytes();
    r.tableBorder(TL_LINE_SINGLE, true);
    EXPECT_THROW(r.row({"a", "b"}), TilloroReceiptError);  // 15 + 1 + 15 + 2 > 32
    // Refused for another reason: the cell spans three columns and there are two.
    EXPECT_THROW(r.cellRow({{"a", 3}}), TilloroReceiptError);
    // Not even the top line of the box may be left behind by a refused row.
    EXPECT_EQ(r.bytes(), before);
}


// Where the library draws text (the text stack is built in), rows whose
// column lines no page has are drawn with the lines; elsewhere the lines
// are "|". The lines across are image lines either way.
TEST(Tables, WithoutBoxDrawingInThePagesTheLinesAreDrawn) {
    TilloroReceipt probe;
    probe.line("日本");
    // Asks the library itself whether it can draw text: if so, the Japanese line comes out as one
    // image.
    const bool drawsText = count(probe.bytes(), kRaster) == 1;
    TilloroReceipt r(TilloroReceiptProfile::parse("code-pages = 16\ncolumns-a = 32\npaper-width = 384"));
    r.columns({{5, TL_ALIGN_LEFT}, {5, TL_ALIGN_LEFT}}).tableBorder(TL_LINE_SINGLE, true);
    r.row({"ab", "cd"}).tableEnd();
    // Top line, row and bottom line when the row is drawn, otherwise the top and bottom lines
    // alone.
    EXPECT_EQ(count(r.bytes(), kRaster), drawsText ? 3u : 2u);
    // Checks both ways at once: the row is found as text exactly when the library does not draw
    // it.
    EXPECT_EQ(r.bytes().find("|ab   |cd   |\n") != std::string::npos, !drawsText);
}

// ---- Turned text -----------------------------------------------------------------

// The receipt's notes that mention what (a system may add its own, on code pages it lacks).
int notesAbout(const TilloroReceipt& r, const std::string& what) {
    int n = 0;
    // A note counts once, however often it contains what.
    for (const std::string& note : r.notes()) n += note.find(what) != std::string::npos;
    return n;
}

TEST(Turned, UpsideDownAndTurnedWhereTheProfileHasThem) {
    TilloroReceipt r;
    // ESC { takes effect only at the start of a line, so switching it off after "ab" has to end
    // that line first; ESC V may follow directly.
    r.style(TL_STYLE_UPSIDE_DOWN, 1).style(TL_STYLE_TURNED, 1).text("ab").style(TL_STYLE_UPSIDE_DOWN, 0);
    EXPECT_EQ(r.bytes().substr(2), bytesOf("\x1b{\x01\x1bV\x01" "ab\n\x1b{\x00"));  // ESC { ends the line
    EXPECT_THROW(r.style(TL_STYLE_TURNED, 2), TilloroReceiptError);

    TilloroReceipt none(TilloroReceiptProfile::parse("turns = none"));
    none.style(TL_STYLE_UPSIDE_DOWN, 1).style(TL_STYLE_TURNED, 1).line("ab");
    // The text still prints, upright; each command left out is told in one note.
    EXPECT_EQ(none.bytes().substr(2), "ab\n");
    EXPECT_EQ(notesAbout(none, "(ESC {)"), 1);
    EXPECT_EQ(notesAbout(none, "(ESC V)"), 1);
    // This profile has upside-down text but no turned text, so one command is sent and only the
    // other is noted.
    TilloroReceipt impact(TilloroReceiptProfile::builtin("impact40"));
    impact.style(TL_STYLE_UPSIDE_DOWN, 1).style(TL_STYLE_TURNED, 1);
    EXPECT_EQ(impact.bytes().substr(2), "\x1b{\x01");
    EXPECT_EQ(notesAbout(impact, "(ESC {)"), 0);
    EXPECT_EQ(notesAbout(impact, "(ESC V)"), 1);
    EXPECT_THROW(TilloroReceiptProfile::parse("turns = sideways"), TilloroReceiptError);
}

// ---- Images ----------------------------------------------------------------------

// An image's raster bytes (GS v 0 and its header dropped).
std::string rasterOf(const TilloroReceipt& r) { return r.bytes().substr(2 + 8); }

TEST(Images, RgbaIsPutOnWhitePaper) {
    // Four pixels: opaque black, transparent black, half transparent
    // black (grey 127: black at the threshold 128), opaque light red.
    const unsigned char rgba[] = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128, 255, 200, 200, 255, 9, 9, 9, 9};
    TilloroReceipt fromRgba;
    // The stride of 20 is 4 bytes more than the row of 4 x 4, so the 9s at the end are padding and
    // must not be read as a pixel.
    fromRgba.imageRgba(rgba, 4, 1, 20, 0, TL_DITHER_THRESHOLD);
    // What the pixels become on white: the half transparent one 255 x 127 / 255 = 127, the light
    // red one 0.299 x 255 + 0.587 x 200 + 0.114 x 200 = 216.
    const unsigned char grey[] = {0, 255, 127, 216};
    TilloroReceipt fromGrey;
    fromGrey.imageGray(grey, 4, 1, 4, 0, TL_DITHER_THRESHOLD);
    EXPECT_EQ(fromRgba.bytes(), fromGrey.bytes());
    // The leftmost pixel is the highest bit and 1 is black; the four bits past the image's width
    // stay 0.
    EXPECT_EQ(rasterOf(fromRgba), std::string(1, '\xA0'));  // 1010 0000
    EXPECT_THROW(fromRgba.imageRgba(rgba, 4, 1, 15, 0, 0), TilloroReceiptError);  // stride under 4 x 4
    EXPECT_THROW(fromRgba.imageRgba(nullptr, 4, 1, 16, 0, 0), TilloroReceiptError);
    // The C call reports a null receipt as an error code, where the C++ calls above throw.
    EXPECT_EQ(TlReceiptImageRgba(nullptr, rgba, 4, 1, 16, 0, 0), TL_ERROR_BAD_ARGUMENT);
}

struct GreyCase {
    double gamma;
    // A grey below the threshold is black. 128 is therefore white at 128 and black at 129.
    int threshold;
    const char* bits;  // of the greys 60, 100, 128, 180, 240 (then 000)
};

class GreyLevels : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyLevels, GammaAndThresholdDecideWhichDotsAreBlack) {
    const unsigned char grey[] = {60, 100, 128, 180, 240};
    TilloroReceipt r;
    r.imageSettings(GetParam().gamma, GetParam().threshold).imageGray(grey, 5, 1, 5, 0, TL_DITHER_THRESHOLD);
    EXPECT_EQ(rasterOf(r), std::string(1, static_cast<char>(std::stoi(GetParam().bits, nullptr, 2))));
}

// Gamma is applied before the threshold, as 255 x (grey / 255) ^ gamma. With 2.0 this darkens: 180
// x 180 / 255 = 127 falls below 128, while 240 becomes 226 and stays white. With 0.5 it lightens,
// and only 60, which becomes 124, is still black.
INSTANTIATE_TEST_SUITE_P(Images, GreyLevels,
                         ::testing::Values(GreyCase{1.0, 128, "11000000"},  // the default
                                           GreyCase{1.0, 101, "11000000"}, GreyCase{1.0, 129, "11100000"},
                                           GreyCase{1.0, 255, "11111000"}, GreyCase{1.0, 1, "00000000"},
                                           GreyCase{2.0, 128, "11110000"},  // 180 -> 127
                                           GreyCase{0.5, 128, "10000000"}));  // 100 -> 160

TEST(Images, SettingsOutOfRangeAreRefused) {
    TilloroReceipt r;
    // Gamma must be above 0 and 10.5 is too high. For the threshold 0 and 256 are just outside, as
    // GreyLevels uses both 1 and 255.
    EXPECT_THROW(r.imageSettings(0.0, 128), TilloroReceiptError);
    EXPECT_THROW(r.imageSettings(10.5, 128), TilloroReceiptError);
    EXPECT_THROW(r.imageSettings(1.0, 0), TilloroReceiptError);
    EXPECT_THROW(r.imageSettings(1.0, 256), TilloroReceiptError);
    TlReceipt* c = TlReceiptCreate(nullptr);
    EXPECT_EQ(TlReceiptImageSettings(c, -1.0, 128), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptImageSettings(c, 2.2, 100), TL_ERROR_NONE);
    TlReceiptFree(c);
}

#ifdef TILLORO_HAVE_RENDERER

using tilloro::render::Paper;

// Draws the receipt and, if TILLORO_TEST_PICTURES names a folder, saves the picture under the
// running test's name. It must be called inside a test, and a second call in the same test writes
// to the same name. A failed save does not fail the test.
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

// The rows of column x with ink, between rows top and bottom.
int inkedRows(const Paper& p, int x, int top, int bottom) {
    int n = 0;
    // Two neighbouring columns are taken together, and a row with ink in either counts once.
    for (int y = top; y < bottom; ++y) n += p.black(x, y) || p.black(x + 1, y);
    return n;
}

// The table's column lines stand in the same columns of dots on every
// line, whether the line is text or drawn; the lines across join them.
// Rows of text (or drawn) lines are inked most of their height there;
// the lines across at least from their middle up or down.
void expectJoinedColumnLines(const Paper& p, const std::vector<int>& cells, int lines) {
    for (int cell : cells) {
        for (int line = 0; line < lines; ++line) {
            int best = 0;
            // A character is 12 dots wide. The line may stand anywhere in the middle six, and the
            // best column counts: for cell 9, x runs from 111 to 116.
            for (int x = cell * 12 + 3; x < cell * 12 + 9; ++x)
                best = std::max(best, inkedRows(p, x, line * 30, line * 30 + 30));
            // Odd lines are the rows and need 20 of their 30 dots inked; even ones are the lines
            // across, where 10 will do, since the top line has ink only from its middle down and
            // the bottom line only above it.
            EXPECT_GE(best, line % 2 ? 20 : 10) << "cell " << cell << ", line " << line;
        }
    }
}

TEST(TablePictures, ColumnLinesMeetOnTextAndOnDrawnRows) {
    for (const char* pages : {"code-pages = 0 16", "code-pages = 16"}) {  // box drawing as text / drawn
        TilloroReceipt r(TilloroReceiptProfile::parse(pages));
        r.columns({{8, TL_ALIGN_LEFT}, {0, TL_ALIGN_LEFT}, {8, TL_ALIGN_RIGHT}}).tableBorder(TL_LINE_SINGLE, true);
        r.row({"Tea", "green", "1.00"}).tableRule();
        r.row({"日本茶", "緑茶 sencha", "2.00"}).tableEnd();  // drawn: no page has the characters
        // Does not go through render(), so that the pictures of the two profiles get names of
        // their own.
        const Paper p = tilloro::render::renderJob(r.bytes()).paper;
        if (const char* dir = std::getenv("TILLORO_TEST_PICTURES")) {
            std::string error;
            tilloro::render::writePng(p, std::string(dir) + "/table-" + pages + ".png", error);
        }
        SCOPED_TRACE(pages);
        // Top line, row, rule, row and bottom line, each 30 dots high; a gap between lines would
        // make the paper longer.
        EXPECT_EQ(p.height, 5 * 30);
        // On a line of 48 characters the middle column is 48 - 16 - 4 = 28 wide, which puts the
        // column lines at 0, 9, 38 and 47.
        expectJoinedColumnLines(p, {0, 9, 38, 47}, 5);
    }
}

// A text line turned by the printer, a drawn one by the library: either
// way the line's band is turned 180 degrees where it stands.
class UpsideDownPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(UpsideDownPictures, AreTheUprightLineTurned) {
    TilloroReceipt upright, turned;
    upright.line(GetParam());
    turned.style(TL_STYLE_UPSIDE_DOWN, 1).line(GetParam());
    const Paper a = render(upright), b = render(turned);
    // Both must be equally high, or the dots compared below would not belong together.
    ASSERT_EQ(a.height, b.height);
    // A drawn line is an image of the line's pitch; text is 24 dots high.
    const int rows = upright.bytes().find(kRaster) != std::string::npos ? a.height : 24;
    int wrong = 0, ink = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width; ++x) {
            ink += a.black(x, y);
            // Half a turn mirrors both axes: with 24 rows, the dot at 0, 0 must reappear at the
            // right edge in row 23.
            wrong += a.black(x, y) != b.black(a.width - 1 - x, rows - 1 - y);
        }
    // Two blank papers would match as well, so there has to be ink.
    EXPECT_GT(ink, 50);
    EXPECT_EQ(wrong, 0);
}

// The first is printed as text; the second has characters that the library must draw.
INSTANTIATE_TEST_SUITE_P(Turned, UpsideDownPictures, ::testing::Values("Ab 1", "日本 1"));

TEST(TurnedPictures, TurnedCharactersLieOnTheirSide) {
    // "-" is a short flat stroke; turned, it stands up in its cell.
    TilloroReceipt flat, standing;
    flat.line("----");
    standing.style(TL_STYLE_TURNED, 1).line("----");
    auto extent = [](const Paper& p) {
        // With no ink, width and height come out equal, so both comparisons below fail instead of
        // passing on a blank cell.
        int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
        // Only the first character's cell, 12 x 24 dots, is measured.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 12; ++x)
                if (p.black(x, y)) top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x),
                                   right = std::max(right, x);
        return std::make_pair(right - left + 1, bottom - top + 1);  // width, height
    };
    const auto [flatWidth, flatHeight] = extent(render(flat));
    const auto [standingWidth, standingHeight] = extent(render(standing));
    EXPECT_GT(flatWidth, flatHeight);
    EXPECT_GT(standingHeight, standingWidth);
}

#endif  // TILLORO_HAVE_RENDERER

}  // namespace
