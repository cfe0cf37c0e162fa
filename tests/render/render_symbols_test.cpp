// Barcodes the renderer reads as the printer documents GS k: CODE128 must
// name its code set first, as the printer demands; CODE93 and the GS1
// symbologies of the newer printers (m 72, 74..78) are drawn and read back
// with zbarimg. Jobs are written from the command descriptions, not by the
// receipt builder.
#include <string>

#include "render_test_support.h"

namespace {

using namespace tilloro::render::testing_support;
using tilloro::render::RenderedJob;

std::string barcodeJob(int m, const std::string& data) {
    return "\n" + kEsc + "a" + byte(1) + kGs + "H" + byte(2) + kGs + "w" + byte(2) + kGs + "k" + byte(m) +
           byte(static_cast<int>(data.size())) + data + "\n\n";
}

bool noted(const RenderedJob& job, const std::string& part) {
    for (const std::string& n : job.notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

TEST(Code128, DataWithoutItsCodeSetIsRefusedAsThePrinterRefusesIt) {
    const RenderedJob refused = renderJob(barcodeJob(73, "Tilloro-42"));
    EXPECT_EQ(inkIn(refused.paper, 0, refused.paper.height).dots, 0);
    EXPECT_TRUE(noted(refused, "does not begin with a code set"));
    for (const char* set : {"{A", "{B", "{C"}) {
        const RenderedJob taken = renderJob(barcodeJob(73, std::string(set) + "12"));
        EXPECT_GT(inkIn(taken.paper, 0, taken.paper.height).dots, 0) << set;
        EXPECT_FALSE(noted(taken, "code set")) << set;
    }
}

struct NewBarcode {
    const char* name;
    int m;
    std::string data;
    std::string read;  // by zbarimg
};
void PrintTo(const NewBarcode& c, std::ostream* os) { *os << c.name; }

class NewBarcodes : public ReadBack, public testing::WithParamInterface<NewBarcode> {};

TEST_P(NewBarcodes, DecodeToTheirData) {
    const NewBarcode& c = GetParam();
    const RenderedJob job = renderJob(barcodeJob(c.m, c.data));
    EXPECT_EQ(decode(job.paper), c.read);
    EXPECT_EQ(noted(job, "truncated"), c.m == 76);
}

const NewBarcode kNewBarcodes[] = {
    {"Code93", 72, "CODE 93", "CODE 93"},
    // The AIs in parentheses for the printed text, FNC1 ({1) after a value
    // of no fixed length: read as GS.
    {"Gs1_128", 74, "(01)09501101530003(10)AB-123{1(21)77", "010950110153000310AB-123\x1d" "2177"},
    {"DataBarOmnidirectional", 75, "0950110153000", "0109501101530003"},  // the check digit added
    {"DataBarTruncated", 76, "0950110153000", "0109501101530003"},
    {"DataBarExpanded", 78, "(01)09501101530003(3103)000123", "01095011015300033103000123"},
};
INSTANTIATE_TEST_SUITE_P(Symbologies, NewBarcodes, testing::ValuesIn(kNewBarcodes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
