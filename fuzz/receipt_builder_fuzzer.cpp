// The receipt library's inputs: UTF-8 text (valid or not) laid out in a
// table and wrapped, image files (PNG, JPEG, or data that only starts like
// one; huge sizes), and profile text. The first byte picks the input, the
// second the styles, the dither or the width; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TilloroReceipt.h"

namespace {

void text(const std::string& input, uint8_t options) {
    TilloroReceipt r(TilloroReceiptProfile::builtin(options & 1 ? "58mm" : "80mm"));
    r.style(TL_STYLE_FONT, (options >> 1) & 1).style(TL_STYLE_WIDTH, 1 + ((options >> 2) & 7));
    r.text(input);
    const size_t half = input.size() / 2;
    r.leftRight(input.substr(0, half), input.substr(half), ".");
    r.columns({{0, TL_ALIGN_LEFT}, {static_cast<int>(options >> 5), TL_ALIGN_RIGHT}});
    try {
        r.row({input.substr(0, half), input.substr(half)});
    } catch (const TilloroReceiptError&) {  // columns wider than the line
    }
}

void image(const std::string& input, uint8_t options) {
    TilloroReceipt r;
    r.imageData(input, (options >> 2) * 16, options & 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    try {
        switch (data[0] % 3) {
        case 0: text(input, data[1]); break;
        case 1: image(input, data[1]); break;
        default: TilloroReceipt(TilloroReceiptProfile::parse(input)).line(input); break;
        }
    } catch (const TilloroReceiptError&) {  // refused input: fine
    }
    return 0;
}
