// What zxing-cpp reads on the renderer's paper: a symbol's text, or
// "(nothing read)". For the tests that read back PDF417 and micro QR
// codes, which zbarimg does not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ZXing/ReadBarcode.h>

#include "receipt_render.h"

inline std::string readWithZxing(const tilloro::render::Paper& paper, ZXing::BarcodeFormat format) {
    std::vector<uint8_t> grey(paper.dots.size());
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = paper.dots[i] ? 0 : 255;
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(grey.data(), paper.width, paper.height, ZXing::ImageFormat::Lum), hints);
    return result.isValid() ? result.text() : "(nothing read)";
}
