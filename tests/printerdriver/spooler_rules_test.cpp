// The Windows spooler's rules for raw jobs, on every platform: the
// datatype an XPS driver needs, the retry in the other datatype, and the
// calls that fill a buffer while what they list grows. Wine's spooler
// neither has XPS drivers nor refuses a datatype, so these are tested
// here against scripted spooler calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "spooler_rules.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace tilloro::driver::spooler;

namespace {

TEST(SpoolerRules, AnXpsDriverIsKnownByItsAttributeOrItsPipelineFile) {
    struct Case {
        unsigned long attributes;
        std::vector<std::string> files;
        bool xps;
    };
    const Case cases[] = {
        {0, {}, false},
        {0x1, {"unidrv.dll", "unires.dll"}, false},  // a package-aware GDI driver
        {kDriverAttributeXps, {}, true},
        {0, {"C:\\Windows\\System32\\DriverStore\\x\\PipelineConfig.xml", "a.gpd"}, true},
        {0, {"pipelineconfig.xml"}, true},
        {0, {"pipelineconfig.xml.bak", "mypipelineconfig.xml"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.files) + " " + std::to_string(c.attributes));
        EXPECT_EQ(isXpsDriver(c.attributes, c.files), c.xps);
    }
}

// start() as the spooler answers it: the scripted results in turn.
struct ScriptedStart {
    std::deque<int> results;
    std::vector<std::string> tried;
    int operator()(const char* datatype) {
        tried.push_back(datatype);
        const int result = results.front();
        results.pop_front();
        return result;
    }
};

TEST(SpoolerRules, ARefusedDatatypeIsTriedOnceInTheOther) {
    constexpr int kAccessDenied = 5;
    struct Case {
        bool xps;
        std::vector<int> results;
        int result;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {false, {0}, 0, {"RAW"}},
        {true, {0}, 0, {"XPS_PASS"}},
        {true, {kErrorInvalidDatatype, 0}, 0, {"XPS_PASS", "RAW"}},
        {false, {kErrorInvalidDatatype, 0}, 0, {"RAW", "XPS_PASS"}},
        {false, {kErrorInvalidDatatype, kErrorInvalidDatatype}, kErrorInvalidDatatype, {"RAW", "XPS_PASS"}},
        {true, {kAccessDenied}, kAccessDenied, {"XPS_PASS"}},  // not a datatype matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tried));
        ScriptedStart start{std::deque<int>(c.results.begin(), c.results.end()), {}};
        const char* used = nullptr;
        EXPECT_EQ(startRawDocument(c.xps, std::ref(start), &used), c.result);
        EXPECT_THAT(start.tried, ElementsAreArray(c.tried));
        EXPECT_STREQ(used, c.tried.back().c_str());
    }
}

// A list that gains entries between the call that sizes it and the call
// that fills it, as printers added meanwhile make it.
TEST(SpoolerRules, ABufferGrowsUntilTheListFits) {
    std::string list = "first";
    int calls = 0;
    const FillCall fill = [&](unsigned char* buffer, unsigned long size, unsigned long* needed) {
        ++calls;
        if (calls <= 3) list += ",more";  // grows on each of the first calls
        *needed = static_cast<unsigned long>(list.size());
        if (!buffer || size < list.size()) return kErrorInsufficientBuffer;
        std::memcpy(buffer, list.data(), list.size());
        return 0;
    };
    std::vector<unsigned char> buffer;
    EXPECT_EQ(fillGrowing(buffer, fill), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(list.size())), list);
    EXPECT_EQ(calls, 4);

    // One that never fits, or claims to need no more than it was given,
    // ends after a few calls, each with a larger buffer.
    std::vector<unsigned long> sizes;
    const FillCall never = [&](unsigned char*, unsigned long size, unsigned long* needed) {
        sizes.push_back(size);
        *needed = size;
        return kErrorInsufficientBuffer;
    };
    buffer.clear();
    EXPECT_EQ(fillGrowing(buffer, never), kErrorInsufficientBuffer);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_LE(sizes.size(), 10u);
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]);

    const FillCall failing = [](unsigned char*, unsigned long, unsigned long*) { return 1722; };
    EXPECT_EQ(fillGrowing(buffer, failing), 1722);  // any other error at once
}

}  // namespace
