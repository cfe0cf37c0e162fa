// What the render tests share: jobs built from bytes, the paper looked at
// dot by dot, and symbols read back from a picture with zbarimg.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "receipt_render.h"

namespace tilloro::render::testing_support {

using tilloro::render::Paper;
using tilloro::render::renderJob;

inline const std::string kEsc = "\x1b", kGs = "\x1d";

inline std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
inline std::string le16(int n) { return byte(n & 0xff) + byte(n >> 8); }

inline Paper render(const std::string& job, int paperWidth = tilloro::render::kPaperWidth80mm) {
    tilloro::render::RenderOptions options;
    options.paperWidth = paperWidth;
    return renderJob(job, options).paper;
}

// Where the ink is inside a band of rows [top, bottom).
struct Ink {
    int left = -1, right = -1, dots = 0;  // right is the last inked column
};
inline Ink inkIn(const Paper& paper, int top, int bottom) {
    Ink ink;
    for (int y = top; y < bottom && y < paper.height; ++y) {
        for (int x = 0; x < paper.width; ++x) {
            if (!paper.black(x, y)) continue;
            ++ink.dots;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            if (x > ink.right) ink.right = x;
        }
    }
    return ink;
}

// Every dot of the paper: black exactly where expected(x, y) says.
template <typename Expected>
void expectDots(const Paper& paper, Expected expected) {
    int wrong = 0;
    for (int y = 0; y < paper.height; ++y) {
        for (int x = 0; x < paper.width; ++x) {
            if (paper.black(x, y) != expected(x, y) && ++wrong <= 5) {
                ADD_FAILURE() << "dot (" << x << ", " << y << ") should be "
                              << (expected(x, y) ? "black" : "white");
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

inline bool bitAt(const std::string& rows, int bytesPerRow, int x, int y) {
    return (static_cast<unsigned char>(rows[static_cast<size_t>(y * bytesPerRow + x / 8)]) >> (7 - x % 8)) & 1;
}

// What zbarimg reads in the job's picture, or a skip when it is missing.
class ReadBack : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
        char pattern[] = "/tmp/tlx-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string decode(const Paper& paper) {
        const std::string png = dir_ + "/job.png";
        std::string error;
        if (!tilloro::render::writePng(paper, png, error)) return "cannot write: " + error;
        FILE* pipe = popen(("zbarimg -q --raw '" + png + "' 2>/dev/null").c_str(), "r");
        if (!pipe) return "cannot run zbarimg";
        std::string out;
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string dir_;
};

}  // namespace tilloro::render::testing_support
