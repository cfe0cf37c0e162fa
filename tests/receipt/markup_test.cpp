// Receipt documents in the ReceiptLine markup: each construct composed
// from a document and the same receipt composed through the builder by
// hand must print alike (drawn by the virtual printer's renderer where the
// build has it, byte for byte otherwise), malformed documents name their
// line and column and add nothing, and template values stay text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TilloroReceipt.h"

#ifdef TILLORO_HAVE_RENDERER
#include "receipt_render.h"
#endif

namespace {

using Build = std::function<void(TilloroReceipt&)>;

// A document starts on a line of its own with the lines' default styles.
TilloroReceipt started(const char* profile = "80mm") {
    // The profile name has to be the one the compared document uses, since rules, padding and code
    // page choices follow the profile.
    TilloroReceipt r(TilloroReceiptProfile::builtin(profile));
    // Kept in the order a document sends them: where a test compares bytes, one style call moved
    // or dropped here makes every such comparison fail, though the paper would look the same.
    r.feed(0).style(TL_STYLE_FONT, 0).style(TL_STYLE_EMPHASIS, 0).style(TL_STYLE_UNDERLINE, 0);
    r.style(TL_STYLE_REVERSE, 0).style(TL_STYLE_WIDTH, 1).style(TL_STYLE_HEIGHT, 1);
    r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
    return r;
}

// Plain lines, as the builder prints them.
Build lines(std::vector<std::string> text) {
    // Captured by copy because the closure is stored in a test parameter and runs long after the
    // argument of lines() is gone.
    return [text](TilloroReceipt& r) {
        for (const std::string& l : text) r.line(l);
    };
}

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw. The callers pass counts worked out by hand from the 48 or 32 characters of the line.
std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

#ifdef TILLORO_HAVE_RENDERER
tilloro::render::RenderedJob drawn(const std::string& bytes) { return tilloro::render::renderJob(bytes); }
#endif

// The document's receipt and the hand-built one print the same.
void expectSamePrint(const std::string& document, const Build& build) {
    // Fixed to 80mm, so the padding in the expected lines is counted for 48 characters. The
    // document goes in without template data, hence a "{{" in it would be no placeholder.
    TilloroReceipt fromDocument(TilloroReceiptProfile::builtin("80mm"));
    fromDocument.markup(document);
    TilloroReceipt byHand = started();
    build(byHand);
#ifdef TILLORO_HAVE_RENDERER
    const auto a = drawn(fromDocument.bytes()), b = drawn(byHand.bytes());
    // Height first, as a fatal check: with a line too many or too few the dots would differ
    // anyway, and the two heights tell more than a bare "false". ASSERT needs a function returning
    // void, which is why this one returns nothing.
    ASSERT_EQ(a.paper.height, b.paper.height) << document;
    EXPECT_TRUE(a.paper.dots == b.paper.dots) << document;
    // Counted apart from the dots, so that a missing or extra cut fails even where the two
    // pictures agree.
    EXPECT_EQ(a.cuts, b.cuts) << document;
#else
    // The stricter comparison: two command sequences that print alike but differ in a redundant
    // style call fail here. The expected builds therefore repeat even style calls that change
    // nothing on paper.
    EXPECT_EQ(fromDocument.bytes(), byHand.bytes()) << document;
#endif
}

// One document with the builder calls it should amount to. The document is a std::string because
// some cases join it from pieces at run time.
struct PrintCase {
    const char* name;
    std::string document;
    Build expected;
};

// GoogleTest finds this overload by argument type and shows the name beside a case; without it the
// parameter would be dumped as raw bytes. The suites give no name generator, so the tests
// themselves are numbered.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class Documents : public testing::TestWithParam<PrintCase> {};

// Shared by the Layout, Decorations and Paper suites below. A new construct needs only another
// PrintCase, no new test body.
TEST_P(Documents, PrintAsTheBuilderComposesThem) { expectSamePrint(GetParam().document, GetParam().expected); }

// 80 mm: 48 characters a line.
INSTANTIATE_TEST_SUITE_P(
    Layout, Documents,
    testing::Values(
        PrintCase{"TextAloneIsCentred", "Tilloro", lines({spaces(20) + "Tilloro"})},
        PrintCase{"PipesPullTextTheyTouch", "|left\nright|\n|both|\n| spaced |",
                  lines({"left", spaces(43) + "right", spaces(22) + "both", spaces(21) + "spaced"})},
        PrintCase{"SpacedPipesPushTextAway", "| pushed\npushed |", lines({spaces(42) + "pushed", "pushed"})},
        PrintCase{"TwoColumnsShareTheLine", "Espresso | 2.40", lines({"Espresso" + spaces(36) + "2.40"})},
        PrintCase{"FixedAndStarWidthsCarryToLaterLines", "{ width: 10 * }\nA | B\nCC | DD",
                  lines({"A" + spaces(46) + "B", "CC" + spaces(44) + "DD"})},
        PrintCase{"BorderLineNoneAndTwo", "{ width: 4 4; border: line; align: left }\nab | cd\n{ border: none }\nab | cd\n"
                  "{ border: 2 }\nab | cd",
                  lines({"ab  \u2502  cd", "ab    cd", "ab      cd"})},
        PrintCase{"NarrowLinesFollowAlign", "{ width: 6; align: right }\n|abc\n{ align: center }\n|abc",
                  lines({spaces(42) + "abc", spaces(21) + "abc"})},
        PrintCase{"ColumnsWrapAtSpacesAndCutLongWords",
                  "{ width: 10 * }\nalpha beta gamma | x\nabcdefghijklm | y",
                  lines({"alpha beta" + spaces(37) + "x", "gamma", "abcdefghij" + spaces(37) + "y", "klm"})},
        PrintCase{"NowrapCutsOffWhatDoesNotFit", "{ width: 5 *; text: nowrap }\nabcdefgh ij | x",
                  lines({"abcde" + spaces(42) + "x"})},
        PrintCase{"EscapesGiveTheirCharacters", "|a\\|b\\\\c\\~\\_\\\"\\`\\^\\{\\}\\x41\\q\n\\-\n\\=",
                  lines({"a|b\\c~_\"`^{}Aq", spaces(23) + "-", spaces(23) + "="})},
        PrintCase{"TildeIsASpaceThatStays", "|~~x", lines({"  x"})},
        PrintCase{"BackslashNBreaksTheColumn", "|one\\ntwo", lines({"one", "two"})},
        PrintCase{"WideCharactersTakeTwoCells", "{ width: 4 * }\n|\u6f22\u5b57\u6f22 | x",
                  lines({"\u6f22\u5b57" + spaces(43) + "x", "\u6f22"})},
        PrintCase{"ControlCharactersAreIgnored", "|a\tb\x1b" "c\r\n", lines({"abc"})},
        PrintCase{"EmptyLinesFeed", "|a\n\n|b", lines({"a", "", "b"})},
        PrintCase{"CommentsAddNothing", "|a\n{ comment: not printed; _: nor this }\n|b", lines({"a", "b"})}));

// Each mark should switch a style exactly where it stands, so the expected builds set the style,
// print the word, and set it back before the plain space that follows.
INSTANTIATE_TEST_SUITE_P(
    Decorations, Documents,
    testing::Values(
        PrintCase{"EmphasisUnderlineInvert", "|\"bold\" _under_ `inv`",
                  [](TilloroReceipt& r) {
                      r.style(TL_STYLE_EMPHASIS, 1).text("bold").style(TL_STYLE_EMPHASIS, 0).text(" ");
                      // The underscore stands for underline value 2, not 1; with 1 the comparison
                      // fails.
                      r.style(TL_STYLE_UNDERLINE, 2).text("under").style(TL_STYLE_UNDERLINE, 0).text(" ");
                      r.style(TL_STYLE_REVERSE, 1).text("inv").style(TL_STYLE_REVERSE, 0).line();
                  }},
        PrintCase{"CaretSizes", "|^w^ ^^h^^ ^^^b^^^ ^^^^^^^^x",
                  [](TilloroReceipt& r) {
                      r.style(TL_STYLE_WIDTH, 2).text("w").style(TL_STYLE_WIDTH, 1).text(" ");
                      r.style(TL_STYLE_HEIGHT, 2).text("h").style(TL_STYLE_HEIGHT, 1).text(" ");
                      // Carets count up: one doubles the width, two the height, three both. From
                      // there the size is one less than the number of carets, so four give 3 (see
                      // the malformed case with "^^^^abc").
                      r.style(TL_STYLE_WIDTH, 2).style(TL_STYLE_HEIGHT, 2).text("b");
                      r.style(TL_STYLE_WIDTH, 1).style(TL_STYLE_HEIGHT, 1).text(" ");
                      // Eight carets would give 7 by that count; the expected size stops at 6.
                      r.style(TL_STYLE_WIDTH, 6).style(TL_STYLE_HEIGHT, 6).text("x");
                      r.style(TL_STYLE_WIDTH, 1).style(TL_STYLE_HEIGHT, 1).line();
                  }},
        // Double width takes two cells: "^TOTAL" is 10 of its 24.
        PrintCase{"WideTextIsLaidOutByItsCells", "^TOTAL | ^4.30",
                  [](TilloroReceipt& r) {
                      // Two columns of 24 cells: TOTAL takes 5 x 2 = 10 and leaves 14, 4.30 takes
                      // 4 x 2 = 8 and has 16 before it, together 30 spaces. The width goes back to
                      // 1 first, or those spaces would fill 60 cells.
                      r.style(TL_STYLE_WIDTH, 2).text("TOTAL").style(TL_STYLE_WIDTH, 1).text(spaces(30));
                      r.style(TL_STYLE_WIDTH, 2).text("4.30").style(TL_STYLE_WIDTH, 1).line();
                  }},
        PrintCase{"DecorationsEndWithTheLine", "|\"open\n|plain",
                  [](TilloroReceipt& r) {
                      // The quote is never closed, yet emphasis is off before the line is ended
                      // and "plain" prints without it.
                      r.style(TL_STYLE_EMPHASIS, 1).text("open").style(TL_STYLE_EMPHASIS, 0).line().line("plain");
                  }}));

// Used by the Paper cases and the template tests, each of which compares it with checkerboard().
// Replacing the picture means changing that function and the 24, 8, 24 passed to imageGray too.
constexpr char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAICAAAAADGymC/AAAAFklEQVR4nGNgAIL/QICNppYErc0HAgBdc1+hIB8YuQAAAABJRU5ErkJggg==";

// The 24 x 8 picture kPngBase64 holds: 4-dot squares, black first.
std::vector<unsigned char> checkerboard() {
    // One byte a dot, row after row without padding, 24 x 8 = 192 bytes in all. At x = 4, y = 0
    // the sum is 1, giving white (255); at x = 4, y = 4 it is 2, giving black (0) again.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) pixels.push_back((x / 4 + y / 4) % 2 == 0 ? 0 : 255);
    return pixels;
}

// Symbols and images are centred unless the document sets align, and the alignment returns to left
// after each one. The expected builds spell out both steps. In the first case one hyphen and three
// give the same rule.
INSTANTIATE_TEST_SUITE_P(
    Paper, Documents,
    testing::Values(
        PrintCase{"RulesAndCuts", "---\n-\n=",
                  [](TilloroReceipt& r) { r.rule("\u2500").rule("\u2500").cut(false, 3); }},
        PrintCase{"ImageIsPlacedByAlign", (std::string("{ image: ") + kPngBase64 + " }\n{ align: left; i: " +
                                           kPngBase64 + " }"),
                  [](TilloroReceipt& r) {
                      const std::vector<unsigned char> p = checkerboard();
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).imageGray(p.data(), 24, 8, 24);
                      // Two calls on purpose: the first is the reset after the centred image, the
                      // second the "align: left" of the next one. On paper one would do, but the
                      // byte comparison needs both.
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                      r.imageGray(p.data(), 24, 8, 24).style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                  }},
        PrintCase{"DefaultCodeIsCode128", "{ code: 12345678 }",
                  [](TilloroReceipt& r) {
                      // The defaults when no option is given: CODE128, 72 dots high, module width
                      // 2, no readable text, centred.
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).barcode(TL_BARCODE_CODE128, "12345678", 72, 2, TL_HRI_NONE);
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                  }},
        PrintCase{"BarcodeOptionsCarryToLaterCodes",
                  "{ option: ean 3 100 hri; align: right }\n{ code: 400638133393 }\n{ code: 9638507 }\n"
                  "{ o: upc,80; c: 03600029145 }\n{ o: code39 nohri; c: ABC-1 }\n{ o: itf; c: 1234 }\n"
                  "{ o: nw7; c: A123A }",
                  [](TilloroReceipt& r) {
                      // "align: right" is given once in the document and holds for all six codes,
                      // yet each code sets it anew and returns to left afterwards, as this helper
                      // does.
                      const auto right = [&r](int type, const char* data, int height, int module, int hri) {
                          r.style(TL_STYLE_ALIGN, TL_ALIGN_RIGHT).barcode(type, data, height, module, hri);
                          r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                      };
                      // In "ean 3 100 hri" the 3 is the module width, 100 the height, and hri puts
                      // the text below. Twelve digits select EAN-13.
                      right(TL_BARCODE_EAN13, "400638133393", 100, 3, TL_HRI_BELOW);
                      // Same carried option, but seven digits select EAN-8: the length of the data
                      // decides between the two.
                      right(TL_BARCODE_EAN8, "9638507", 100, 3, TL_HRI_BELOW);
                      // A new option replaces the old one whole. Only the height 80 is given, so
                      // the module width falls back from 3 to 2 and the readable text is gone
                      // again.
                      right(TL_BARCODE_UPC_A, "03600029145", 80, 2, TL_HRI_NONE);
                      right(TL_BARCODE_CODE39, "ABC-1", 72, 2, TL_HRI_NONE);
                      right(TL_BARCODE_ITF, "1234", 72, 2, TL_HRI_NONE);
                      right(TL_BARCODE_CODABAR, "A123A", 72, 2, TL_HRI_NONE);
                  }},
        PrintCase{"Code93", "{ code: TILLORO-93; option: code93 3 }",
                  [](TilloroReceipt& r) {
                      // The option stands after the code in the same braces and still applies to
                      // it, so the symbol is composed only once the whole property line has been
                      // read.
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).barcode(TL_BARCODE_CODE93, "TILLORO-93", 72, 3, TL_HRI_NONE);
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                  }},
        PrintCase{"QrCodeCellsAndLevel", "{ code: https://example.com/r/12345; option: qrcode,4,m }\n{ c: x; o: qrcode h 8 }",
                  [](TilloroReceipt& r) {
                      // Cell size 4 and level m, which the builder takes as 1. Commas separate
                      // options as well as spaces do.
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).qr("https://example.com/r/12345", 4, 1);
                      // Here the level comes before the size, and h is 3: the order of the two
                      // words does not matter.
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT).style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).qr("x", 8, 3);
                      r.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
                  }}));

// Properties and printer bytes, checked in the bytes themselves.
TEST(DocumentBytes, CommandPassesBytesAndConfirmEndsTheReceipt) {
    TilloroReceipt r;
    // The doubled backslashes leave the escapes to the markup, which must turn them into bytes
    // itself, zero included. The key in capitals checks that case is ignored.
    r.markup("{ command: \\x1bp\\x00\\x32\\x64 }\n{ CONFIRM: R001 }");
    const std::string& b = r.bytes();
    // The explicit length of 5 matters: the third byte is zero, and a plain C string would end
    // after two.
    EXPECT_NE(b.find(std::string("\x1bp\x00\x32\x64", 5)), std::string::npos);
    // Seven command bytes and the four of the id, 11 in all. The 06 00 is a length, low byte
    // first: two 0x30 bytes plus R001 make 6. Taken from the end, so nothing may follow the
    // confirmation.
    EXPECT_EQ(b.substr(b.size() - 11), std::string("\x1d\x28\x48\x06\x00\x30\x30R001", 11));
}

// ---- Malformed documents ------------------------------------------------------

struct BadCase {
    const char* document;
    const char* reason;  // how the reason begins
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.document; }

class Malformed : public testing::TestWithParam<BadCase> {};

// Run through the C interface, where a refusal shows as a return code, a stored error and a
// message instead of an exception.
TEST_P(Malformed, NameLineAndColumnAndAddNothing) {
    TlReceipt* r = TlReceiptCreate("80mm");
    ASSERT_NE(r, nullptr);
    // Something is already in the receipt, so the test tells "left as it was" from "emptied".
    ASSERT_EQ(TlReceiptLine(r, "before"), 0);
    size_t before = 0;
    // Copied before the markup runs, so the later comparison does not depend on what becomes of
    // the receipt's own buffer.
    const std::string bytes = TlReceiptBytes(r, &before);
    EXPECT_EQ(TlReceiptMarkup(r, GetParam().document), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptLastError(), TL_ERROR_BAD_ARGUMENT);
    // rfind from position 0 matches only at the start, so the cases give just the place and the
    // first words, and the rest of a message can be reworded freely.
    EXPECT_EQ(std::string(TlReceiptLastErrorMessage()).rfind(GetParam().reason, 0), 0u)
        << TlReceiptLastErrorMessage();
    size_t after = 0;
    EXPECT_EQ(std::string(TlReceiptBytes(r, &after)), bytes);
    // Compared as well because the strings above are built from a pointer alone and end at the
    // first zero byte.
    EXPECT_EQ(after, before);
    TlReceiptFree(r);
}

// Columns count from 1: in "{ code: 1; colour: red }" the c of colour is the 12th character. Two
// columns of 30 and the one-character gap make 61. Nine base64 characters leave one over, too few
// bits for a byte, while seven decode and fail later as no picture. In the ean case the right
// check digit would be 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Documents, Malformed,
    testing::Values(BadCase{"ok\n  { width: 10 *", "line 2, column 3: \"{\" is not closed"},
                    BadCase{"{ code: 1; colour: red }", "line 1, column 12: unknown key \"colour\""},
                    BadCase{"{ align: middle }", "line 1, column 10: align is left"},
                    BadCase{"{ width: 10 ten }", "line 1, column 13: a width is"},
                    BadCase{"{ border: thick }", "line 1, column 11: border is"},
                    BadCase{"{ text: fold }", "line 1, column 9: text is wrap"},
                    BadCase{"{ code: 1; option: code128 9 }", "line 1, column 28: bad code option \"9\""},
                    BadCase{"{ code: 1; option: qrcode 2 }", "line 1, column 27: bad code option \"2\""},
                    BadCase{"{ code: 1; option: pdf }", "line 1, column 20: bad code option \"pdf\""},
                    BadCase{"{ image: iVBO*w0K }", "line 1, column 14: the image is not base64"},
                    BadCase{"{ image: iVBORw0 }", "line 1: the data is no PNG or JPEG image"},
                    BadCase{"{ image: iVBORw0KG }", "line 1, column 10: the image's base64 is cut short"},
                    BadCase{"{ code: 1 } more", "line 1, column 13: text after"},
                    BadCase{"a\n{ width: 30 30 }\nx | y", "line 3: the line is 61 characters wide; the paper has 48"},
                    BadCase{"{ width: 2 * }\n^^^^abc | d", "line 2, column 1: a character 3 characters wide"},
                    // The builder's own checks, with the document's line.
                    BadCase{"a\nb\n{ code: 4006381333932; option: ean }", "line 3: "},
                    BadCase{"{ code: \xc3\xa9; option: code93 }", "line 1: barcode"},
                    BadCase{"{ confirm: R0001 }", "line 1: the confirmation id"},
                    BadCase{"|fine\n{ code: ; option: qrcode }", "line 2: QR data length"}));

TEST(MarkupErrors, NullArgumentsAndBadData) {
    // A null profile name still yields a usable receipt, as the successful markup at the end
    // shows.
    TlReceipt* r = TlReceiptCreate(nullptr);
    EXPECT_EQ(TlReceiptMarkup(nullptr, "a"), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptMarkup(r, nullptr), TL_ERROR_BAD_ARGUMENT);
    // Null data is refused, not taken as "no data"; TlReceiptMarkup is the call for a document
    // without any.
    EXPECT_EQ(TlReceiptMarkupWith(r, "a", nullptr), TL_ERROR_BAD_ARGUMENT);
    // Valid JSON, but the top level has to be an object, since placeholders look values up by
    // name.
    EXPECT_EQ(TlReceiptMarkupWith(r, "a", "[1]"), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlReceiptMarkupWith(r, "a", "{\"a\":"), TL_ERROR_BAD_ARGUMENT);
    // A name the data lacks is an error, so a misspelt placeholder cannot silently print nothing.
    // A name that is present with the value null does print nothing (see the templates below).
    EXPECT_EQ(TlReceiptMarkupWith(r, "|{{who}}", "{\"name\": \"x\"}"), TL_ERROR_BAD_ARGUMENT);
    EXPECT_STREQ(TlReceiptLastErrorMessage(), "line 1, column 2: no value for {{who}} in the data");
    // Data may supply text, codes, images and ids, but not raw printer bytes: even a value that is
    // present is refused here.
    EXPECT_EQ(TlReceiptMarkupWith(r, "{ command: {{x}} }", "{\"x\": \"\\u001b@\"}"), TL_ERROR_BAD_ARGUMENT);
    EXPECT_STREQ(TlReceiptLastErrorMessage(), "line 1, column 12: a placeholder cannot give the command");
    EXPECT_EQ(TlReceiptMarkup(r, "|ok"), 0);
    // A successful call clears the message of the failure before it.
    EXPECT_STREQ(TlReceiptLastErrorMessage(), "");
    TlReceiptFree(r);
}

// ---- Templates ------------------------------------------------------------------

TEST(Templates, ValuesStayTextWhateverTheyHold) {
    const std::string data = R"({"item": "\"x\" | ^^^ _u_ {code: 1} \\n\u001b@\n`v`",
                                 "rule": "---", "open": "{ cut", "price": 4.3, "paid": true, "none": null,
                                 "shop": {"name": "Caf\u00e9"}})";
    TilloroReceipt fromDocument;
    fromDocument.markup("|{{item}}\n{{rule}}\n{{ open }}|\n|{{price}} {{paid}}{{none}} {{shop.name}}", data);
    TilloroReceipt byHand = started();
    // The value "---" is centred as text, (48 - 3) / 2 = 22 rounded down, and draws no rule. "{
    // cut" has 5 characters, so 43 spaces push it to the right edge, and its brace opens no
    // properties.
    byHand.line("\"x\" | ^^^ _u_ {code: 1} \\n@`v`").line(spaces(22) + "---").line(spaces(43) + "{ cut");
    // Numbers and booleans print as written in the JSON, null as nothing, and a dot in the name
    // reaches into a nested object.
    byHand.line("4.3 true Caf\u00e9");
    EXPECT_EQ(fromDocument.bytes(), byHand.bytes());
}

TEST(Templates, ValuesAreTheDataOfCodesImagesAndConfirm) {
    // The ; and } in the url would end the property if values were pasted in before the document
    // is parsed. The whole url has to arrive in the code.
    const std::string data = std::string(R"({"url": "https://example.com/r/1;}", "logo": ")") + kPngBase64 +
                             R"(", "id": "R042"})";
    TilloroReceipt fromDocument;
    fromDocument.markup("{ code: {{url}}; option: qrcode }\n{ image: {{logo}} }\n{ confirm: {{id}} }", data);
    TilloroReceipt byHand = started();
    const std::vector<unsigned char> p = checkerboard();
    // 3 and 0 are the cell size and level of a plain "qrcode" option.
    byHand.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).qr("https://example.com/r/1;}", 3, 0);
    byHand.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT).style(TL_STYLE_ALIGN, TL_ALIGN_CENTER).imageGray(p.data(), 24, 8, 24);
    byHand.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT).confirm("R042");
    EXPECT_EQ(fromDocument.bytes(), byHand.bytes());
}

// Without data, "{{" is no placeholder: the line is read as properties.
TEST(Templates, PlaceholdersNeedData) {
    TilloroReceipt r;
    // At the start of a line the brace opens properties, and "{name}" is none. The same receipt is
    // used again afterwards, so the refusal must leave it working.
    EXPECT_THROW(r.markup("{{name}}"), TilloroReceiptError);
    r.markup("|a {{name}}");
    EXPECT_NE(r.bytes().find("a {{name}}"), std::string::npos);
}

// A shop's receipt: logo, items, totals, a QR code, a cut and the confirmation.
TEST(ShopReceipt, PrintsWholeWithItsConfirmation) {
    // The star column gets 48 - 10 - 1 = 37 characters, the 1 being the border. The doubled price
    // "4.30" takes 8 of its 10. The shop's name opens emphasis and size without closing them; both
    // end with the line.
    const std::string document = std::string("{ image: {{logo}} }\n"
                                             "^^^\"{{shop}}\n"
                                             "{ width: * 10; border: line }\n"
                                             "{{item1}} | {{price1}}\n"
                                             "{{item2}} | {{price2}}\n"
                                             "---\n"
                                             "^TOTAL | ^{{total}}\n"
                                             "{ code: {{url}}; option: qrcode,4,m }\n"
                                             "=\n"
                                             "{ confirm: {{id}} }\n");
    const std::string data = std::string(R"({"logo": ")") + kPngBase64 +
                             R"(", "shop": "Tilloro Caf\u00e9", "item1": "Espresso", "price1": "2.40",
                                "item2": "Croissant aux amandes", "price2": "1.90", "total": "4.30",
                                "url": "https://example.com/r/12345", "id": "R001"})";
    TlReceipt* r = TlReceiptCreate("80mm");
    ASSERT_EQ(TlReceiptMarkupWith(r, document.c_str(), data.c_str()), 0) << TlReceiptLastErrorMessage();
    size_t length = 0;
    const char* start = TlReceiptBytes(r, &length);
    // Built with its length, since the receipt's bytes contain zeros.
    const std::string bytes(start, length);
    EXPECT_EQ(bytes.substr(bytes.size() - 11), std::string("\x1d\x28\x48\x06\x00\x30\x30R001", 11));
    // At 21 characters the name fits the 37 of its column; a longer one would wrap and not be
    // found in one piece.
    EXPECT_NE(bytes.find("Croissant aux amandes"), std::string::npos);
    // Every character in the printer's pages (a note may still say that
    // the system lacks one of the pages, as Wine does).
    for (int i = 0; i < TlReceiptNoteCount(r); ++i)
        EXPECT_EQ(std::string(TlReceiptNote(r, i)).find("replaced"), std::string::npos) << TlReceiptNote(r, i);
#ifdef TILLORO_HAVE_RENDERER
    const auto job = drawn(bytes);
    EXPECT_EQ(job.cuts, 1);
#endif
    TlReceiptFree(r);
}

}  // namespace

namespace {

// The line is the profile's: 32 characters on 58 mm.
TEST(Profiles, LinesAreLaidOutAtTheProfilesCharacters) {
    TilloroReceipt fromDocument(TilloroReceiptProfile::builtin("58mm"));
    fromDocument.markup("Espresso | 2.40\n---");
    TilloroReceipt byHand = started("58mm");
    // Two columns of 16: Espresso leaves 8, and 2.40 has 12 before it, together 20 spaces.
    byHand.line("Espresso" + spaces(20) + "2.40").rule("\u2500");
    EXPECT_EQ(fromDocument.bytes(), byHand.bytes());
}

// A symbol the printer lacks follows the builder's rule: drawn as an image
// where the library can draw it, otherwise refused with the line.
TEST(Profiles, ACodeThePrinterLacksFollowsTheBuildersRule) {
    TilloroReceipt r(TilloroReceiptProfile::parse("symbols = barcode"));
#ifdef _WIN32
    try {
        r.markup("|a\n{ code: https://example.com; option: qrcode }");
        FAIL() << "a QR code was composed for a printer without them";
    } catch (const TilloroReceiptError& e) {
        // The builder's own error code comes through, not TL_ERROR_BAD_ARGUMENT as for malformed
        // markup; only the line is put before its message.
        EXPECT_EQ(e.code(), TL_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(std::string(e.what()).rfind("line 2: ", 0), 0u) << e.what();
    }
#else
    r.markup("|a\n{ code: https://example.com; option: qrcode }");
    // Fatal, because the next line reads the first note and must not run on an empty list.
    ASSERT_EQ(r.notes().size(), 1u);
    EXPECT_EQ(r.notes()[0], "the printer draws no QR codes; printed as an image");
#endif
}

}  // namespace
