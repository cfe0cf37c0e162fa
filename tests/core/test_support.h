// Shared helpers for the core suites: where the fake drivers are and a short
// way to read what they recorded.
#pragma once

#include <string>
#include <vector>

#include "fake_driver.h"

// FAKE_DRIVER / PARTIAL_FAKE_DRIVER are set by CMake: file names on Windows
// (the fakes sit beside the test executable), full paths elsewhere.
inline const char* fakeDriverPath() { return FAKE_DRIVER; }
inline const char* partialFakeDriverPath() { return PARTIAL_FAKE_DRIVER; }
inline const wchar_t* fakeDriverPathWide() { return FAKE_DRIVER_WIDE; }

using Calls = std::vector<std::string>;

inline Calls driverCalls() { return fakedriver::calls(); }
