// The renderer on turned text, as other encoders write it: ESC { turns the
// lines begun after it 180 degrees where they stand (alignment included),
// ESC V turns each character 90 degrees clockwise in its cell, and ESC @
// turns both off.
#include <gtest/gtest.h>

#include <string>

#include "render_test_support.h"

using namespace tilloro::render::testing_support;

namespace {

// The dots of rows [0, rows) of a, turned 180 degrees in the paper's width, against b.
int differencesTurned(const Paper& a, const Paper& b, int rows) {
    int wrong = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width; ++x) wrong += a.black(x, y) != b.black(a.width - 1 - x, rows - 1 - y);
    return wrong;
}

struct UpsideDownCase {
    const char* name;
    std::string before;  // commands before the text
    int rows;            // the line's height
};

class UpsideDown : public ::testing::TestWithParam<UpsideDownCase> {};

TEST_P(UpsideDown, TurnsTheLineAsItWouldStand) {
    const std::string text = GetParam().before + "Fig. 7\n";
    const Paper upright = render(text);
    for (const char* on : {"\x01", "1", "\x03"}) {  // the lowest bit counts
        const Paper turned = render(kEsc + "{" + on + text);
        ASSERT_EQ(turned.height, upright.height);
        EXPECT_GT(inkIn(upright, 0, GetParam().rows).dots, 100);
        EXPECT_EQ(differencesTurned(upright, turned, GetParam().rows), 0) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(Render, UpsideDown,
                         ::testing::Values(UpsideDownCase{"Left", "", 24}, UpsideDownCase{"Centred", kEsc + "a\x01", 24},
                                           UpsideDownCase{"Right", kEsc + "a\x02", 24},
                                           UpsideDownCase{"DoubleSize", kGs + "!\x11", 48}),
                         [](const ::testing::TestParamInfo<UpsideDownCase>& info) { return info.param.name; });

TEST(UpsideDown, IsTakenOnlyAtTheStartOfALineAndEndsWithEscOffOrInitialise) {
    const Paper upright = render("ab\n");
    // In the middle of a line the command is ignored; "ab" is upright.
    EXPECT_EQ(render("a" + kEsc + "{\x01" + "b\n").dots, upright.dots);
    EXPECT_EQ(render(kEsc + "{\x01" + kEsc + std::string("{\0", 2) + "ab\n").dots, upright.dots);
    EXPECT_EQ(render(kEsc + "{\x01" + kEsc + "@" + "ab\n").dots, upright.dots);
}

TEST(Turned, CharactersLieOnTheirSideInTheirCells) {
    // "|" stands tall in its cell; turned, it lies across it. Each of
    // the parameters that turns (1, 2, '1', '2') does it; 0 and '0' do not.
    auto extent = [](const Paper& p) {
        const Ink ink = inkIn(p, 0, 24);
        int top = -1, bottom = -1;
        for (int y = 0; y < 24; ++y)
            if (inkIn(p, y, y + 1).dots > 0) bottom = y, top = top < 0 ? y : top;
        return std::make_pair(ink.right - ink.left + 1, bottom - top + 1);  // width, height
    };
    const auto [uprightWidth, uprightHeight] = extent(render("|\n"));
    EXPECT_GT(uprightHeight, uprightWidth);
    for (const char* n : {"\x01", "\x02", "1", "2"}) {
        const Paper p = render(kEsc + "V" + n + "|\n");
        const auto [width, height] = extent(p);
        EXPECT_GT(width, height) << static_cast<int>(n[0]);
        EXPECT_LT(inkIn(p, 0, 24).right, 12);  // in its own cell
    }
    for (const std::string& n : {std::string(1, '\0'), std::string("0")})
        EXPECT_EQ(render(kEsc + "V" + n + "|\n").dots, render("|\n").dots);
    EXPECT_EQ(render(kEsc + "V\x01" + kEsc + "@|\n").dots, render("|\n").dots);
}

TEST(Turned, CharactersAreNotUnderlined) {
    const Paper p = render(kEsc + "V\x01" + kEsc + "-\x02" + "    \n");
    EXPECT_EQ(inkIn(p, 0, 24).dots, 0);
}

}  // namespace
