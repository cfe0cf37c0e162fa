// The sample receipt's logo and the address its QR code points at, shared
// by tilloro-sample-receipt (sample_builder.h) and the tests that check
// what it printed.
#pragma once

#include <cmath>
#include <string>

namespace tilloro::sample {

constexpr int kLogoWidth = 192;  // dots; a multiple of 8
constexpr int kLogoHeight = 96;
constexpr const char* kReceiptUrl = "https://example.com/tilloro-cafe/receipt/0001";

// The café's logo, drawn here rather than kept as a file: a steaming cup
// on a saucer, one bit per dot, rows of kLogoWidth / 8 bytes, MSB left.
inline std::string logoBits() {
    std::string bits(kLogoWidth / 8 * kLogoHeight, '\0');
    auto set = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < kLogoWidth && y < kLogoHeight)
            bits[static_cast<size_t>(y * (kLogoWidth / 8) + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    };
    const double pi = std::acos(-1.0);
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            const double dx = x - 96.0;
            // The cup: rounded at the bottom, a rim at the top.
            const bool body = y >= 40 && y < 80 && std::abs(dx) < 34 - (y > 66 ? (y - 66) * (y - 66) / 14.0 : 0);
            const bool rim = y >= 36 && y < 40 && std::abs(dx) < 37;
            // The handle: a ring on the right.
            const double hx = x - 134.0, hy = y - 56.0;
            const double r = std::sqrt(hx * hx + hy * hy);
            const bool handle = r >= 7 && r < 13 && hx > -4;
            // The saucer: a flat ellipse under the cup.
            const double sx = dx / 62.0, sy = (y - 84.0) / 6.0;
            const bool saucer = sx * sx + sy * sy < 1.0 && y >= 80;
            // Three wisps of steam above.
            bool steam = false;
            for (int w = -1; w <= 1; ++w) {
                const double cx = 96.0 + w * 20 + 5 * std::sin((y - 4) * pi / 14.0);
                steam = steam || (y >= 4 && y < 32 && std::abs(x - cx) < 2.5);
            }
            if (body || rim || handle || saucer || steam) set(x, y);
        }
    }
    // A white heart on the cup.
    for (int y = 46; y < 74; ++y) {
        for (int x = 80; x < 112; ++x) {
            const double u = (x - 96.0) / 13.0, v = -(y - 57.0) / 13.0;
            const double f = u * u + v * v - 1;
            if (f * f * f - u * u * v * v * v < 0)
                bits[static_cast<size_t>(y * (kLogoWidth / 8) + x / 8)] &= static_cast<char>(~(0x80 >> (x % 8)));
        }
    }
    return bits;
}

}  // namespace tilloro::sample
