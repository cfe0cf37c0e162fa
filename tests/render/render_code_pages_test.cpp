// Text in every code page of the ESC t table, the national character sets
// of ESC R, the katakana page's rules and tables, and kanji mode.
#include <gtest/gtest.h>

#include <string>

#include "render_test_support.h"

using namespace tilloro::render::testing_support;
using tilloro::render::RenderedJob;

namespace {

const std::string kFs = "\x1c";

bool notedBox(const RenderedJob& job) {
    for (const std::string& note : job.notes) {
        if (note.find("marked box") != std::string::npos) return true;
    }
    return false;
}

RenderedJob inPage(int page, const std::string& bytes) { return renderJob(kEsc + "t" + byte(page) + bytes + "\n"); }

struct SameCharacter {
    int page, byte;            // a character of this page ...
    int otherPage, otherByte;  // ... where another page has it
    const char* character;
};
void PrintTo(const SameCharacter& c, std::ostream* os) { *os << "page " << c.page << " " << c.character; }

class CodePage : public testing::TestWithParam<SameCharacter> {};

TEST_P(CodePage, DrawsTheGlyphAnotherPageDrawsForTheCharacter) {
    const SameCharacter& c = GetParam();
    const RenderedJob here = inPage(c.page, byte(c.byte));
    const RenderedJob there = inPage(c.otherPage, byte(c.otherByte));
    EXPECT_FALSE(notedBox(here)) << here.notes[0];
    EXPECT_TRUE(here.notes.empty());
    EXPECT_GT(inkIn(here.paper, 0, 24).dots, 0);
    EXPECT_EQ(here.paper.dots, there.paper.dots);
    if (c.page != 0) {
        EXPECT_NE(here.paper.dots, render(byte(c.byte) + "\n").dots);  // not PC437's
    }
}

const SameCharacter kPages[] = {
    {0, 0x82, 16, 0xE9, "e acute"},         {2, 0x9B, 16, 0xF8, "o stroke"},
    {3, 0x84, 16, 0xE3, "a tilde"},         {4, 0x84, 16, 0xC2, "A circumflex"},
    {5, 0x9B, 2, 0x9B, "o stroke"},         {11, 0x86, 15, 0xB6, "Alpha tonos"},
    {13, 0x8D, 48, 0xFD, "dotless i"},      {14, 0x80, 47, 0xC1, "Alpha"},
    {15, 0xE1, 47, 0xE1, "alpha"},          {16, 0x80, 19, 0xD5, "euro"},
    {17, 0x80, 46, 0xC0, "Cyrillic A"},     {18, 0x9D, 45, 0xA3, "L stroke"},
    {19, 0xD5, 16, 0x80, "euro"},           {33, 0x80, 45, 0xC6, "C acute"},
    {34, 0x80, 46, 0x90, "Cyrillic dje"},   {35, 0x8B, 16, 0xD0, "eth"},
    {36, 0x80, 49, 0xE0, "alef"},           {37, 0x82, 0, 0xF9, "bullet operator"},
    {38, 0x86, 47, 0xA2, "Alpha tonos"},    {39, 0xA3, 18, 0x9D, "L stroke"},
    {40, 0xA4, 16, 0x80, "euro"},           {42, 0xB5, 51, 0xC0, "A ogonek"},
    {43, 0x80, 46, 0xC0, "Cyrillic A"},     {44, 0xF2, 46, 0xA5, "Ghe upturn"},
    {45, 0xA3, 39, 0xA3, "L stroke"},       {46, 0xC0, 17, 0x80, "Cyrillic A"},
    {47, 0xC1, 14, 0x80, "Alpha"},          {48, 0xF0, 13, 0xA7, "g breve"},
    {49, 0xE0, 36, 0x80, "alef"},           {50, 0x80, 46, 0x88, "euro"},
    {51, 0xC0, 42, 0xB5, "A ogonek"},       {52, 0xC3, 18, 0xC6, "A breve"},
    {53, 0x80, 34, 0x81, "Cyrillic Dje"},
};
INSTANTIATE_TEST_SUITE_P(Table, CodePage, testing::ValuesIn(kPages), [](const auto& info) {
    return "Page" + std::to_string(info.param.page);
});

TEST(CodePages, HalfWidthKatakanaComeFromUnifont) {
    const RenderedJob a = inPage(1, "\xb1");  // KATAKANA LETTER A
    const RenderedJob i = inPage(1, "\xb2");
    EXPECT_TRUE(a.notes.empty());
    EXPECT_GT(inkIn(a.paper, 0, 24).dots, 0);
    EXPECT_NE(a.paper.dots, i.paper.dots);
    EXPECT_NE(a.paper.dots, render("\xb1\n").dots);
}

TEST(CodePages, APageWithoutConverterIsNotedAndMarked) {
    for (int page : {12, 32, 41}) {
        const RenderedJob job = inPage(page, "A\x80");
        ASSERT_FALSE(job.notes.empty()) << page;
        EXPECT_NE(job.notes[0].find("no converter"), std::string::npos) << job.notes[0];
        EXPECT_EQ(inkIn(job.paper, 0, 24).dots, inkIn(render("A\n"), 0, 24).dots + inkIn(inPage(16, "\x81").paper, 0, 24).dots);
    }
}

TEST(CodePages, ACharacterNoFontHasIsAMarkedBox) {
    const RenderedJob job = inPage(16, "\x81\x81");  // no character in WPC1252
    EXPECT_TRUE(notedBox(job));
    EXPECT_EQ(job.notes.size(), 1u);  // said once
    EXPECT_GT(inkIn(job.paper, 0, 24).dots, 0);

    // Characters of the supplementary planes (Unifont's PCF has the BMP
    // only), in UTF-8: boxes, one note for all.
    const RenderedJob emoji = renderJob(kFs + "(C" + le16(2) + "02" + "\xf0\x9f\x98\x80\xf0\x9f\x98\x81" "A\n");
    ASSERT_EQ(emoji.notes.size(), 1u);
    EXPECT_NE(emoji.notes[0].find("U+1F600"), std::string::npos);
    EXPECT_EQ(inkIn(emoji.paper, 0, 24).dots, inkIn(job.paper, 0, 24).dots + inkIn(render("A\n"), 0, 24).dots);
}

// The rows of [top, bottom) black in every dot from left to right (the
// last dot included).
int rowsAcross(const Paper& paper, int top, int bottom, int left = 0, int right = 575) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
        int black = 0;
        for (int x = left; x <= right; ++x) black += paper.black(x, y);
        rows += black == right - left + 1;
    }
    return rows;
}

TEST(Katakana, RulesAndTablesJoinAcrossThePaper) {
    const std::string page1 = kEsc + "t" + byte(1);
    // Horizontal line, the top and bottom of a table, lower blocks.
    for (int b : {0x95, 0x80, 0x87, 0x94}) {
        const Paper paper = render(page1 + std::string(48, static_cast<char>(b)) + "\n");
        EXPECT_GT(rowsAcross(paper, 0, 24), 0) << std::hex << b << "\n" << (paper.height > 0);
    }
    const std::string top = "\x98" + std::string(22, '\x95') + "\x91" + std::string(23, '\x95') + "\x99";
    const std::string round = "\x9c" + std::string(46, '\x95') + "\x9d";
    // From the middle of the first corner to the middle of the last.
    EXPECT_EQ(rowsAcross(render(page1 + top + "\n"), 0, 24, 5, 576 - 6), 2);
    EXPECT_EQ(rowsAcross(render(page1 + round + "\n"), 0, 24, 11, 576 - 12), 2);

    // Vertical lines of lines 24 dots apart join from one line to the next.
    const Paper column = render(page1 + kEsc + "3" + byte(24) + "\x96\n\x8f\n\x96\n");
    int joined = 0;  // columns black from the top of the first line to the bottom of the last
    for (int x = 0; x < 12; ++x) {
        int black = 0;
        for (int y = 0; y < 72; ++y) black += column.black(x, y);
        joined += black == 72;
    }
    EXPECT_EQ(joined, 2);
}

struct NationalCase {
    int set;
    char ascii;
    int page437;  // the same character in PC437
};

TEST(InternationalSets, ReplaceTheNationalPositions) {
    const NationalCase cases[] = {
        {2, '[', 0x8E},  // Germany: A diaeresis
        {2, '~', 0xE1},  // sharp s
        {3, '#', 0x9C},  // UK: pound
        {8, '\\', 0x9D}, // Japan: yen
        {4, '|', 0xED},  // Denmark I: o stroke (PC437's phi-like 0xED is not it)
        {1, '@', 0x85},  // France: a grave
    };
    for (const NationalCase& c : cases) {
        const Paper national = render(kEsc + "R" + byte(c.set) + std::string(1, c.ascii) + "\n");
        if (c.set == 4) {
            EXPECT_EQ(national.dots, render(kEsc + "t" + byte(2) + "\x9b\n").dots);  // PC850's o stroke
            continue;
        }
        EXPECT_EQ(national.dots, render(byte(c.page437) + "\n").dots) << c.set << " " << c.ascii;
        EXPECT_NE(national.dots, render(std::string(1, c.ascii) + "\n").dots);
    }
    const RenderedJob unknown = renderJob(kEsc + "R" + byte(17) + "#\n");
    EXPECT_EQ(unknown.paper.dots, render("#\n").dots);
    ASSERT_EQ(unknown.notes.size(), 1u);
    EXPECT_NE(unknown.notes[0].find("international character set 17"), std::string::npos);
}

// ---- Kanji mode --------------------------------------------------------------

RenderedJob inKanji(tilloro::render::KanjiModel model, const std::string& bytes) {
    tilloro::render::RenderOptions options;
    options.kanji = model;
    return renderJob(kFs + "&" + bytes + kFs + "." + "\n", options);
}

TEST(Kanji, EveryEncodingDrawsTheSameIdeograph) {
    using tilloro::render::KanjiModel;
    // U+65E5 (sun, day) in each encoding.
    const RenderedJob sjis = inKanji(KanjiModel::Japanese, "\x93\xfa");
    const RenderedJob jis = inKanji(KanjiModel::Japanese, kFs + "C" + byte(0) + "\x46\x7c");
    const RenderedJob gb = inKanji(KanjiModel::SimplifiedChinese, "\xc8\xd5");
    const RenderedJob big5 = inKanji(KanjiModel::TraditionalChinese, "\xa4\xe9");
    const RenderedJob ksc = inKanji(KanjiModel::Korean, "\xec\xed");
    EXPECT_TRUE(sjis.notes.empty());
    const Ink ink = inkIn(sjis.paper, 0, 24);
    EXPECT_GT(ink.dots, 0);
    EXPECT_GT(ink.right, 12);  // two cells wide
    EXPECT_LT(ink.right, 24);
    for (const RenderedJob* other : {&jis, &gb, &big5, &ksc}) EXPECT_EQ(other->paper.dots, sjis.paper.dots);
}

TEST(Kanji, ModeIsEnteredAndLeftWithoutGarbage) {
    using tilloro::render::KanjiModel;
    // Outside kanji mode the same bytes are two code page characters.
    EXPECT_NE(inKanji(KanjiModel::Japanese, "\x93\xfa").paper.dots, render("\x93\xfa\n").dots);
    // FS & and FS . and the kanji print modes draw nothing themselves.
    const std::string modes = kFs + "!" + byte(0x0c) + kFs + "S" + byte(2) + byte(2) + kFs + "C" + byte(1) + kFs + "-" +
                              byte(1) + kFs + "W" + byte(1);
    EXPECT_EQ(render(kFs + "&" + modes + kFs + "." + "AB\n").dots, render("AB\n").dots);
    // Double width and height from FS !.
    const Paper big = inKanji(KanjiModel::Japanese, kFs + "!" + byte(0x0c) + "\x93\xfa").paper;
    EXPECT_GT(inkIn(big, 0, 48).right, 24);
    EXPECT_GT(inkIn(big, 24, 48).dots, 0);
    // Cut off inside a character: noted, nothing drawn.
    const RenderedJob cut = renderJob(kFs + "&" + "\x93");
    EXPECT_EQ(inkIn(cut.paper, 0, cut.paper.height).dots, 0);
    EXPECT_FALSE(cut.notes.empty());
}

TEST(Kanji, FontAndSizeCommandsReachTheDoubleByteCharacters) {
    using tilloro::render::KanjiModel;
    const int normal = inkIn(inKanji(KanjiModel::Japanese, "\x93\xfa").paper, 0, 48).right;
    // FS ( A function 48: kanji font B, in font B's cells (two of 9 dots).
    const RenderedJob fontB = inKanji(KanjiModel::Japanese, kFs + "(A" + le16(2) + "0" + byte(1) + "\x93\xfa");
    EXPECT_TRUE(fontB.notes.empty());
    EXPECT_LT(inkIn(fontB.paper, 0, 48).right, 18);
    EXPECT_EQ(inKanji(KanjiModel::Japanese, kFs + "(A" + le16(2) + "0" + byte(0) + "\x93\xfa").paper.dots,
              inKanji(KanjiModel::Japanese, "\x93\xfa").paper.dots);
    // GS ! sizes every character, kanji too; ESC ! (and ESC M) only the others.
    EXPECT_GT(inkIn(inKanji(KanjiModel::Japanese, kGs + "!" + byte(0x10) + "\x93\xfa").paper, 0, 48).right, 24);
    EXPECT_EQ(inkIn(inKanji(KanjiModel::Japanese, kEsc + "!" + byte(0x21) + "\x93\xfa").paper, 0, 48).right, normal);
}

// ---- Thai and Vietnamese pages, PC857's euro, ESC 4 ----------------------------

struct PageCharacter {
    int page, byte;
    const char* utf8;  // what the byte stands for
};
void PrintTo(const PageCharacter& c, std::ostream* os) { *os << "page " << c.page << " " << c.utf8; }

class PageAsUtf8 : public testing::TestWithParam<PageCharacter> {};

// The byte draws what the character drawn from UTF-8 (FS ( C) draws.
TEST_P(PageAsUtf8, ByteDrawsItsCharacter) {
    const PageCharacter& c = GetParam();
    const RenderedJob job = inPage(c.page, byte(c.byte));
    EXPECT_TRUE(job.notes.empty()) << job.notes.front();
    EXPECT_GT(inkIn(job.paper, 0, 24).dots, 0);
    EXPECT_EQ(job.paper.dots, render(kFs + "(C" + le16(2) + "02" + c.utf8 + "\n").dots);
}

const PageCharacter kNewPages[] = {
    {13, 0xD5, "€"}, {20, 0xA1, "ก"}, {21, 0xC7, "ว"}, {26, 0xD2, "า"},
    {30, 0xD5, "ế"}, {30, 0xA7, "Đ"}, {31, 0xD5, "Ế"}, {31, 0xB5, "À"},
};
INSTANTIATE_TEST_SUITE_P(Pages, PageAsUtf8, testing::ValuesIn(kNewPages));

TEST(ThaiPages, MarksAboveAndBelowGoInTheirLettersCell) {
    // ข้ (kho khai, mai tho): one cell; the mark alone still takes one.
    const RenderedJob marked = inPage(20, "\xa2\xe9");
    EXPECT_LT(inkIn(marked.paper, 0, 24).right, 12);
    EXPECT_NE(marked.paper.dots, inPage(20, "\xa2").paper.dots);
    EXPECT_GE(inkIn(inPage(20, "\xe9").paper, 0, 24).dots, 1);
    // Outside the Thai pages the same bytes are two characters.
    EXPECT_GE(inkIn(inPage(0, "\xa2\xe9").paper, 0, 24).right, 12);
    // TCVN-3's places VN1 has and VN3 lacks are drawn as marked boxes.
    EXPECT_TRUE(notedBox(inPage(30, "\xaf")));
}

TEST(Italic, EscFourTakesItsParameterAndDrawsNothing) {
    EXPECT_EQ(renderJob("A" + kEsc + "4" + byte(1) + "B" + kEsc + "4" + byte(0) + "C\n").paper.dots,
              render("ABC\n").dots);
}

// ---- UTF-8 ---------------------------------------------------------------------

TEST(Utf8, TextAfterFsParenCIsDrawnAsTheCodePagesAndKanjiModeDrawIt) {
    const std::string utf8On = kFs + "(C" + le16(2) + "02", utf8Off = kFs + "(C" + le16(2) + "01";
    const RenderedJob cyrillic = renderJob(utf8On + "\xd0\x9f\xd1\x80\xd0\xb8" + "\n");
    EXPECT_TRUE(cyrillic.notes.empty());
    EXPECT_EQ(cyrillic.paper.dots, render(kEsc + "t" + byte(17) + "\x8f\xe0\xa8\n").dots);
    EXPECT_EQ(render(utf8On + "\xe6\x97\xa5\n").dots, inKanji(tilloro::render::KanjiModel::Japanese, "\x93\xfa").paper.dots);
    EXPECT_EQ(render(utf8On + utf8Off + "\x82\n").dots, render("\x82\n").dots);  // back to the code page
    // Not UTF-8: a marked box for the byte, noted once, and the text goes on.
    const RenderedJob broken = renderJob(utf8On + "\xff\xe6\x97" + "A\n");
    EXPECT_EQ(broken.notes.size(), 1u);
    EXPECT_GE(inkIn(broken.paper, 0, 24).right, 36);
}

}  // namespace
