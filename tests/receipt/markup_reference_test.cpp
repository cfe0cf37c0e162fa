// Receipt documents side by side with the reference ReceiptLine encoder
// (the npm package "receiptline", run with Node as an oracle): the same
// document through it and through TilloroReceipt::markup, both drawn by
// the virtual printer's renderer, must give the same picture. Skipped
// where Node or the package is missing (scripts/run-all-tests.sh installs
// it into the build tree).
//
// Known differences, not compared here (docs/receipts.md lists them):
//  - centring: when the space left is odd, the reference centres to the
//    dot, half a character right of where whole characters put the text;
//  - "border: line" draws a box around the table in the reference, a
//    vertical rule between columns here;
//  - text wider than its column breaks at spaces here, at the last
//    character that fits in the reference;
//  - "=": the reference cuts after a short feed, the builder after 3 lines;
//  - a document ending in a newline has a last, empty line in the
//    reference; here the newline ends the last line;
//  - QR codes: the reference sends an image of one, the builder the
//    printer's QR command;
//  - CODE128: the reference packs the digits of code set C two to a byte
//    as the printer's command documents; the builder and the renderer send
//    and read them as ASCII digits (see the report of this comparison);
//  - characters no code page has: drawn by the reference's encoding,
//    replaced by the builder;
//  - room around barcodes: none in the reference; the builder's quiet
//    zones and gap (compared here with TL_STYLE_SYMBOL_SPACING 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "TilloroReceipt.h"
#include "receipt_render.h"

namespace {

const std::string kModule = RECEIPTLINE_MODULE;

bool haveReference() {
    return std::ifstream(kModule + "/package.json").good() && std::system("node --version >/dev/null 2>&1") == 0;
}

std::string referenceBytes(const std::string& document) {
    // A file of its own: ctest runs the cases in parallel.
    const std::string path = testing::TempDir() + "markup_reference_" + std::to_string(getpid()) + ".receipt";
    std::ofstream(path, std::ios::binary) << document;
    const std::string command = "node '" ENCODER_SCRIPT "' '" + kModule + "' 48 < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) {
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return out;
}

class Reference : public testing::TestWithParam<const char*> {};

TEST_P(Reference, DrawsTheSamePicture) {
    if (!haveReference()) GTEST_SKIP() << "Node or the receiptline package (" << kModule << ") is missing";
    const std::string document = GetParam();
    TilloroReceipt ours;
    ours.style(TL_STYLE_SYMBOL_SPACING, 0);  // the reference leaves no room around symbols
    ours.markup(document);
    const auto a = tilloro::render::renderJob(ours.bytes());
    const auto b = tilloro::render::renderJob(referenceBytes(document));
    ASSERT_GT(b.paper.height, 0) << "the reference printed nothing";
    ASSERT_EQ(a.paper.height, b.paper.height) << document;
    EXPECT_TRUE(a.paper.dots == b.paper.dots) << document;
}

constexpr char kPng[] =
    "{ image: iVBORw0KGgoAAAANSUhEUgAAABgAAAAICAAAAADGymC/AAAAFklEQVR4nGNgAIL/QICNppYErc0HAgBdc1+hIB8YuQAAAABJRU5ErkJggg== }";

INSTANTIATE_TEST_SUITE_P(
    Documents, Reference,
    testing::Values("Espresso | 2.40", "|left\nright|\n| pushed\npulled |\n|both|", "Tilloro!",
                    "|\"bold\" _under_ `inv` plain", "|^w^ ^^h^^ ^^^b^^^ ^^^^^3x^^^^^ ^^^^^^^^6",
                    "^TOTAL | ^4.30", "{ width: 10 *; border: 2 }\nA | B\nCC | DD",
                    "{ border: none }\nab | cd",
                    "{ width: 6; align: right }\n|abc\n{ align: left; width: 8 }\n|ab",
                    "|a\\|b\\\\c\\~\\_\\\"\\`\\^\\{\\}\\x41", "|~~x", "|one\\ntwo",
                    "{ text: nowrap; width: 5 * }\nabcdefgh | x", "{ width: 4 * }\nabcdef | x",
                    "Caf\xc3\xa9 | 2", "|a\n\n|b", "{ comment: not printed }\n|a",
                    "{ code: 400638133393; option: ean 3 100 hri }", "{ code: ABC-1; option: code39 }", kPng));

}  // namespace
