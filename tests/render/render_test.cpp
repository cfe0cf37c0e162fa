// The receipt renderer on known jobs: where dots land for images, text,
// alignment and sizes; QR codes and barcodes read back by zbarimg; cut-off
// and garbage jobs drawn without failing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hand_encoded_receipt.h"
#include "receipt_render.h"
#include "render_test_support.h"

using tilloro::render::Paper;
using tilloro::render::renderJob;
using namespace tilloro::render::testing_support;

namespace {

// ---- Images ------------------------------------------------------------------

struct RasterCase {
    const char* name;
    int mode;       // GS v 0 m
    int scaleX, scaleY;
    int alignment;  // ESC a n
    int left;       // where the image must start
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failing case shows its name instead of the raw bytes of the struct.
void PrintTo(const RasterCase& c, std::ostream* os) { *os << c.name; }

class RasterImage : public testing::TestWithParam<RasterCase> {};

// The expected picture is worked backwards: each paper dot is divided down to the source bit it
// must have come from, so stray ink beside the image fails the test as surely as a missing dot.
TEST_P(RasterImage, LandsDotForDotAtItsScaleAndPlace) {
    const RasterCase& c = GetParam();
    const std::string rows = "\xf0\x0f\xaa\x55\x81\x18";  // 16 x 3 dots
    const std::string job = kEsc + "a" + byte(c.alignment) + kGs + "v0" + byte(c.mode) + le16(2) + le16(3) + rows;
    const Paper paper = render(job);
    ASSERT_EQ(paper.width, 576);
    ASSERT_EQ(paper.height, 3 * c.scaleY);
    // The x >= c.left test has to come first. Integer division rounds towards zero, so at scale 2
    // the dot just left of the image would also give ix 0 and pass for the first column. For
    // RightAligned, x 547 gives ix (547 - 544) / 2 = 1.
    expectDots(paper, [&](int x, int y) {
        const int ix = (x - c.left) / c.scaleX, iy = y / c.scaleY;
        return x >= c.left && ix < 16 && bitAt(rows, 2, ix, iy);
    });
}

// The mode is a pair of bits, 1 for double width and 2 for double height, and the digit '3' must
// work like the number 3. A doubled image is 32 dots wide, so right-aligned it starts at 544; the
// plain one centred starts at 280.
const RasterCase kRasterCases[] = {
    {"Normal", 0, 1, 1, 0, 0},
    {"DoubleWidth", 1, 2, 1, 0, 0},
    {"DoubleHeight", 2, 1, 2, 0, 0},
    {"Quadruple", 3, 2, 2, 0, 0},
    {"QuadrupleAsDigit", '3', 2, 2, 0, 0},
    {"Centred", 0, 1, 1, 1, (576 - 16) / 2},
    {"RightAligned", 1, 2, 1, 2, 576 - 32},
};
// The generator turns each case name into part of the test name, so names must be unique within
// the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, RasterImage, testing::ValuesIn(kRasterCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColumnCase {
    const char* name;
    int mode;  // ESC * m
    int scaleX, scaleY, bytesPerColumn;
};
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class ColumnImage : public testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnImage, LandsDotForDotAtTheCursor) {
    const ColumnCase& c = GetParam();
    // The three-byte form holds NUL bytes, so its length of 9 is given explicitly; without it the
    // string would end after the first byte.
    const std::string columns = c.bytesPerColumn == 1 ? std::string("\x80\x01\xf0")
                                                      : std::string("\x80\x00\x01\x00\xff\x00\xaa\x55\x0f", 9);
    const int x0 = 40;  // ESC $ moves the cursor there first
    // ESC 3 0 has to precede the image: with the line spacing at zero, the final line feed adds no
    // rows of its own and the height can be checked exactly.
    const std::string job = kEsc + "3" + byte(0) + kEsc + "$" + le16(x0) + kEsc + "*" + byte(c.mode) + le16(3) +
                            columns + "\n";
    const Paper paper = render(job);
    // Every case comes to 24 rows: 8 dots tripled, or 24 dots at their own size.
    const int height = 8 * c.bytesPerColumn * c.scaleY;
    ASSERT_EQ(paper.height, height);  // no line spacing: the paper moves by the image's height
    expectDots(paper, [&](int x, int y) {
        // Bytes run down a column before the next column starts, with the top dot in the high bit.
        // With three bytes a column, column 2 and dot 13 pick byte 2 * 3 + 1 = 7, which is 0x55,
        // and bit 7 - 5 = 2, which is set: a black dot.
        const int column = (x - x0) / c.scaleX, dot = y / c.scaleY;
        if (x < x0 || column >= 3) return false;
        const auto b = static_cast<unsigned char>(columns[static_cast<size_t>(column * c.bytesPerColumn + dot / 8)]);
        return ((b >> (7 - dot % 8)) & 1) != 0;
    });
}

const ColumnCase kColumnCases[] = {
    {"EightDotSingleDensity", 0, 2, 3, 1},
    {"EightDotDoubleDensity", 1, 1, 3, 1},
    {"TwentyFourDotSingleDensity", 32, 2, 1, 3},
    {"TwentyFourDotDoubleDensity", 33, 1, 1, 3},
};
INSTANTIATE_TEST_SUITE_P(Modes, ColumnImage, testing::ValuesIn(kColumnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RasterImageCutOff, DrawsTheRowsThatArrived) {
    // Four rows announced, one and a half sent.
    const Paper paper = render(kGs + "v0" + byte(0) + le16(2) + le16(4) + "\xff\xff\xff");
    ASSERT_EQ(paper.height, 2);
    // Two bytes make a row, so the third byte fills just the left half of row 1. The rows that
    // never arrived must not lengthen the paper either.
    expectDots(paper, [](int x, int y) { return y == 0 ? x < 16 : x < 8; });
}

// ---- Text --------------------------------------------------------------------

struct ColumnsCase {
    const char* name;
    std::string mode;  // commands before the text
    int columns;       // characters that fit on a line
    int cellWidth;
    int paperWidth;
};
void PrintTo(const ColumnsCase& c, std::ostream* os) { *os << c.name; }

class LineBreak : public testing::TestWithParam<ColumnsCase> {};

// Lines are told apart by rows: 0 to 29 hold the first and 30 to 59 the second, which works
// because none of the modes here makes the characters taller.
TEST_P(LineBreak, AFullLineFitsAndOneMoreCharacterWraps) {
    const ColumnsCase& c = GetParam();
    const Paper full = render(c.mode + std::string(c.columns, 'H') + "\n", c.paperWidth);
    const Ink firstLine = inkIn(full, 0, 30);
    EXPECT_LT(firstLine.left, c.cellWidth);
    EXPECT_GE(firstLine.right, c.paperWidth - c.cellWidth);
    EXPECT_EQ(inkIn(full, 30, full.height).dots, 0);

    const Paper over = render(c.mode + std::string(c.columns + 1, 'H') + "\n", c.paperWidth);
    // The same count of dots as before shows that the extra character left the full line
    // untouched, neither squeezed in nor drawn over its end.
    EXPECT_EQ(inkIn(over, 0, 30).dots, firstLine.dots);
    const Ink secondLine = inkIn(over, 30, 60);
    EXPECT_GT(secondLine.dots, 0);
    EXPECT_LT(secondLine.right, c.cellWidth);  // one character, at the left
}

// In each row columns times cellWidth equals paperWidth, for example 64 * 9 = 576 for font B and
// 32 * 12 = 384 on the narrow paper. A new case must keep this, or the check on the last column
// fails.
const ColumnsCase kColumnsCases[] = {
    {"FontA", "", 48, 12, 576},
    {"FontB", kEsc + "M" + byte(1), 64, 9, 576},
    {"DoubleWidthByCharacterSize", kGs + "!" + byte(0x10), 24, 24, 576},
    {"DoubleWidthByPrintMode", kEsc + "!" + byte(0x20), 24, 24, 576},
    {"FontAOn58mmPaper", "", 32, 12, 384},
};
INSTANTIATE_TEST_SUITE_P(Fonts, LineBreak, testing::ValuesIn(kColumnsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AlignmentCase {
    const char* name;
    int n;
    int left;  // where the 48-dot wide text starts
};
void PrintTo(const AlignmentCase& c, std::ostream* os) { *os << c.name; }

class Alignment : public testing::TestWithParam<AlignmentCase> {};

// An H does not reach the edges of its 12-dot cell, so both ends are allowed up to 6 dots of
// slack. That is half a cell, too little to hide a line placed one character off.
TEST_P(Alignment, PlacesTheLine) {
    const AlignmentCase& c = GetParam();
    const Ink ink = inkIn(render(kEsc + "a" + byte(c.n) + "HHHH\n"), 0, 30);
    EXPECT_GE(ink.left, c.left);
    EXPECT_LT(ink.left, c.left + 6);
    EXPECT_LT(ink.right, c.left + 48);
    EXPECT_GE(ink.right, c.left + 48 - 6);
}

// Four characters of 12 dots make 48, so centred text starts at (576 - 48) / 2 = 264 and
// right-aligned text at 576 - 48 = 528.
const AlignmentCase kAlignmentCases[] = {
    {"Left", 0, 0}, {"Centred", 1, 264}, {"Right", 2, 528}, {"CentredAsDigit", '1', 264},
};
INSTANTIATE_TEST_SUITE_P(Cases, Alignment, testing::ValuesIn(kAlignmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Text, LeftMarginAndPrintAreaWidthBoundTheLine) {
    // The only character must stay in the cell from 100 to 111, the first one right of the margin.
    const Paper margin = render(kGs + "L" + le16(100) + "H\n");
    EXPECT_GE(inkIn(margin, 0, 30).left, 100);
    EXPECT_LT(inkIn(margin, 0, 30).right, 112);

    // 240 / 12 = 20 characters fit, so the 21st must wrap to the first cell of the second line.
    const Paper area = render(kGs + "W" + le16(240) + std::string(21, 'H') + "\n");  // 20 columns
    EXPECT_LT(inkIn(area, 0, 30).right, 240);
    EXPECT_LT(inkIn(area, 30, 60).right, 12);
}

TEST(Text, UnderlineReverseAndEmphasis) {
    // Two characters are 24 dots wide, so a row with 24 black dots is inked from end to end, which
    // letters alone do not give in the rows checked here. The underline lies at the bottom of the
    // 24-row cell: row 23, and row 22 as well when it is two dots thick.
    auto fullRow = [](const Paper& p, int y) { return inkIn(p, y, y + 1).dots == 24; };
    const Paper plain = render("HH\n");
    const Paper one = render(kEsc + "-" + byte(1) + "HH\n");
    const Paper two = render(kEsc + "-" + byte(2) + "HH\n");
    EXPECT_FALSE(fullRow(plain, 23));
    EXPECT_TRUE(fullRow(one, 23));
    EXPECT_FALSE(fullRow(one, 22));
    EXPECT_TRUE(fullRow(two, 22) && fullRow(two, 23));

    const int plainDots = inkIn(plain, 0, 24).dots;
    // Reverse must flip every dot of the 24 x 24 area, the gaps between letters included, so the
    // two counts add up to 576.
    EXPECT_EQ(inkIn(render(kGs + "B" + byte(1) + "HH\n"), 0, 24).dots, 24 * 24 - plainDots);  // white on black
    EXPECT_GT(inkIn(render(kEsc + "E" + byte(1) + "HH\n"), 0, 24).dots, plainDots);
}

TEST(Text, CodePagesMapBytesToTheirCharacters) {
    // Renders one byte under one code page. Equal dots mean the same glyph was chosen, so
    // characters can be compared across pages without storing any pictures of them.
    auto glyph = [](int page, int b) { return render(kEsc + "t" + byte(page) + byte(b) + "\n").dots; };
    EXPECT_EQ(glyph(19, 0xD5), glyph(16, 0x80));  // the euro sign in PC858 and WPC1252
    EXPECT_EQ(glyph(0, 0x9C), glyph(2, 0x9C));    // the pound sign in PC437 and PC850
    EXPECT_EQ(glyph(0, 0x82), glyph(16, 0xE9));   // e acute
    // The same byte on two pages must differ, or the equalities above would also hold for a
    // renderer that ignored ESC t.
    EXPECT_NE(glyph(0, 0xD5), glyph(19, 0xD5));
    EXPECT_NE(glyph(0, 0x82), render("?\n").dots);  // drawn, not replaced
}

TEST(Text, UnknownCommandIsNotedAndMarked) {
    const auto rendered = renderJob(kEsc + byte(0x01) + "H\n");
    // This stops the test on an empty list, since the next check indexes the first note.
    ASSERT_FALSE(rendered.notes.empty());
    EXPECT_NE(rendered.notes[0].find("unknown command ESC 0x01"), std::string::npos);
    EXPECT_GT(inkIn(rendered.paper, 0, 24).dots, 0);
    const Ink text = inkIn(render(kEsc + byte(0x01) + "H\n"), 0, 30);
    EXPECT_GE(text.right, 12);  // the text goes on after the box
}

TEST(Cut, DrawsADashedLineAcrossThePaper) {
    const auto full = renderJob("A\n" + kGs + "V" + byte(0));
    const auto partial = renderJob("A\n" + kGs + "V" + byte(66) + byte(20));
    EXPECT_EQ(full.cuts, 1);
    EXPECT_EQ(partial.cuts, 1);
    // Finds the first inked row below the text line, which takes rows 0 to 29. It gives -1 if no
    // line was drawn, and the row checks below then fail.
    auto cutRow = [](const Paper& p) {
        for (int y = 30; y < p.height; ++y) {
            if (inkIn(p, y, y + 1).dots > 0) return y;
        }
        return -1;
    };
    const int fullAt = cutRow(full.paper), partialAt = cutRow(partial.paper);
    EXPECT_EQ(fullAt, 30);
    EXPECT_EQ(partialAt, 50);  // fed 20 dots first
    const Ink fullLine = inkIn(full.paper, fullAt, fullAt + 1);
    EXPECT_LT(fullLine.left, 12);
    EXPECT_GT(fullLine.right, 576 - 24);
    // Between a third and two thirds of the row must be black: more than a few specks, less than a
    // solid line.
    EXPECT_GT(fullLine.dots, 576 / 3);
    EXPECT_LT(fullLine.dots, 576 * 2 / 3);
    EXPECT_TRUE(full.paper.black(288, fullAt));
    EXPECT_FALSE(partial.paper.black(288, partialAt));  // a partial cut leaves the middle whole
}

// ---- Symbols, read back ------------------------------------------------------

std::string qrJob(const std::string& text, int moduleSize) {
    const std::string k = kGs + "(k";
    // Each length counts the bytes after it, the two selector characters included: 3 for a
    // one-byte setting, and 3 + 23 = 26 for a text of 23 characters, because "1P0" comes before
    // it. The text must be stored before "1Q0" prints it. Centring and the line feeds leave the
    // white border that readers need.
    return "\n" + kEsc + "a" + byte(1) + k + le16(3) + "1C" + byte(moduleSize) + k + le16(3) + "1E1" + k +
           le16(3 + static_cast<int>(text.size())) + "1P0" + text + k + le16(3) + "1Q0" + "\n\n";
}

TEST_F(ReadBack, QrCodeDecodesToItsText) {
    EXPECT_EQ(decode(render(qrJob("TilloroEx QR 0123456789", 4))), "TilloroEx QR 0123456789");
}

TEST_F(ReadBack, SampleReceiptHasItsLogoAndItsQrCode) {
    const Paper paper = render(tilloro::sample::sampleReceipt());
    EXPECT_EQ(decode(paper), tilloro::sample::kReceiptUrl);
    const std::string logo = tilloro::sample::logoBits();
    const int left = (576 - tilloro::sample::kLogoWidth) / 2, bytesPerRow = tilloro::sample::kLogoWidth / 8;
    // Mismatches are counted and checked once, so a misplaced logo gives one failure rather than
    // thousands. The full paper width is compared from row 0, so the logo must come first and have
    // nothing beside it.
    int wrong = 0;
    for (int y = 0; y < tilloro::sample::kLogoHeight; ++y) {
        for (int x = 0; x < 576; ++x) {
            const bool inLogo = x >= left && x < left + tilloro::sample::kLogoWidth;
            // Testing inLogo first keeps bitAt from being asked for columns outside the logo.
            wrong += paper.black(x, y) != (inLogo && bitAt(logo, bytesPerRow, x - left, y));
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct BarcodeCase {
    const char* name;
    int m;  // GS k m: below 65 the data ends with NUL, from 65 on a length comes first
    std::string data;
    std::string decoded;
};
void PrintTo(const BarcodeCase& c, std::ostream* os) { *os << c.name; }

class Barcodes : public ReadBack, public testing::WithParamInterface<BarcodeCase> {};

TEST_P(Barcodes, DecodeToTheirData) {
    const BarcodeCase& c = GetParam();
    std::string job = "\n" + kEsc + "a" + byte(1) + kGs + "H" + byte(2) + kGs + "k" + byte(c.m);
    // The NUL is built as a one-character string because appending the literal "\0" would add
    // nothing.
    job += c.m >= 65 ? byte(static_cast<int>(c.data.size())) + c.data : c.data + std::string(1, '\0');
    const Paper paper = render(job + "\n\n");
    EXPECT_EQ(decode(paper), c.decoded);
    // GS H 2 asks for the text below the symbol, so ink must still be found from row 30 + 162 + 4
    // = 196 down.
    EXPECT_GT(inkIn(paper, 30 + 162 + 4, paper.height).dots, 0);  // the text under the bars
}

// EAN-13 and UPC-A are sent without their check digit, which the renderer has to add: 401234567890
// gets a 1, and 03600029145 gets a 2 and is read with a leading 0. In set C the bytes 0x0c, 0x22
// and 0x38 are the numbers 12, 34 and 56.
const BarcodeCase kBarcodeCases[] = {
    {"Code128", 73, "{BTilloro-42", "Tilloro-42"},
    {"Code128SetC", 73, std::string("{BNo.{C\x0c\x22\x38", 10), "No.123456"},  // set C: a byte a pair
    {"Ean13", 67, "401234567890", "4012345678901"},
    {"UpcA", 65, "03600029145", "0036000291452"},  // read as its EAN-13 form
    {"Code39", 69, "CAFE-7", "CAFE-7"},
    {"Itf", 70, "1234567890", "1234567890"},
    {"Code39NulEnded", 4, "CODE39", "CODE39"},
};
INSTANTIATE_TEST_SUITE_P(Symbologies, Barcodes, testing::ValuesIn(kBarcodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Jobs that stop or make no sense -------------------------------------------

TEST(BrokenJobs, EveryCutOffSampleReceiptRenders) {
    const std::string receipt = tilloro::sample::sampleReceipt();
    // Cuts fall at 0, 7, 14 bytes and so on, wherever that lands inside a command. The first job
    // is empty and must still give at least one row of paper.
    for (size_t length = 0; length < receipt.size(); length += 7) {
        const Paper paper = render(receipt.substr(0, length));
        ASSERT_EQ(paper.width, 576) << length;
        ASSERT_GE(paper.height, 1) << length;
    }
}

TEST(BrokenJobs, GarbageRendersWithinThePaperLimit) {
    // The fixed seed and plain remainders give the same jobs on every run and platform, so a
    // failing job can be repeated; the standard distributions may differ between libraries.
    std::mt19937 random(13);
    const std::string commandBytes = "\x1b\x1d\x1c\x10\n\t!*v0(kVWL$\\aE-";
    for (int job = 0; job < 200; ++job) {
        std::string bytes(1 + random() % 600, '\0');
        for (char& b : bytes) {
            // About one byte in three is taken from the command characters. Purely random bytes
            // would seldom form a command, and the parsing of parameters would hardly be reached.
            b = random() % 3 == 0 ? commandBytes[random() % commandBytes.size()] : static_cast<char>(random());
        }
        const Paper paper = render(bytes, job % 2 ? 576 : 384);
        ASSERT_GE(paper.height, 1);
        ASSERT_LE(paper.height, tilloro::render::kMaxPaperLength);
        // The dots must match the size the paper reports, one entry for each, even after a job
        // that makes no sense.
        ASSERT_EQ(paper.dots.size(), static_cast<size_t>(paper.width) * paper.height);
    }
}

TEST(BrokenJobs, EndlessFeedStopsAtThePaperLimit) {
    std::string job;
    // This asks for 1000 * 255 = 255000 dots of feed; the height must stop exactly at the limit.
    for (int i = 0; i < 1000; ++i) job += kEsc + "J" + byte(255);
    EXPECT_EQ(render(job).height, tilloro::render::kMaxPaperLength);
}

}  // namespace
