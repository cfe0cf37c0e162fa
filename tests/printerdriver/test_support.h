// Shared by the driver suites: where our driver library is, binding
// TilloroEx to it, and job data that shows any lost, duplicated or
// reordered byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TilloroApi.h"

// TILLORO_DRIVER_FILE is set by CMake: the library's full path on Linux, its
// file name on Windows (it sits beside the test executables).
inline const char* driverFile() { return TILLORO_DRIVER_FILE; }

// n bytes in which every value occurs and no two runs repeat; a byte
// counter keyed by seed, scrambled.
inline std::string jobData(size_t n, std::uint32_t seed = 1) {
    std::string data(n, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>((x >> 8) ^ i);
    }
    return data;
}

// First position where two byte strings differ, for short failure messages.
inline std::string firstDifference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    return "sizes " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size()) +
           ", first difference at " + std::to_string(i);
}

#define EXPECT_SAME_BYTES(expected, actual)                                        \
    EXPECT_TRUE((expected) == (actual)) << firstDifference((expected), (actual))

// Every test binds TilloroEx to our driver library before its first open.
class BoundToDriver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(driverFile()), 1) << driverFile(); }
};
