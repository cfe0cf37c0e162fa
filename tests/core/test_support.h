// Shared helpers for the core suites: where the fake drivers are, a fixture
// that binds one, and a short way to read what it recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TilloroApi.h"
#include "fake_driver.h"

// FAKE_DRIVER / PARTIAL_FAKE_DRIVER are set by CMake: file names on Windows
// (the fakes sit beside the test executable), full paths elsewhere.
inline const char* fakeDriverPath() { return FAKE_DRIVER; }
inline const char* partialFakeDriverPath() { return PARTIAL_FAKE_DRIVER; }
inline const wchar_t* fakeDriverPathWide() { return FAKE_DRIVER_WIDE; }

using Calls = std::vector<std::string>;

inline Calls driverCalls() { return fakedriver::calls(); }

// True when a serial open and close reach the full fake, which this test
// links (the partial fake has no "OpenComA").
inline bool serialOpenReachesFullFake() {
    fakedriver::reset();
    StreamHandle stream = TlOpenCom2("COM1", 9600);
    TlClose(stream);
    return stream != nullptr && driverCalls() == Calls{"OpenComA(\"COM1\",9600)", "CloseCom(100)"};
}

// Binds a fake driver before each test and starts it with an empty log.
class BoundDriverTest : public ::testing::Test {
protected:
    explicit BoundDriverTest(const char* driver = fakeDriverPath()) : driver_(driver) {}

    void SetUp() override {
        ASSERT_EQ(TlApiInitA(driver_), 1);
        fakedriver::reset();
    }

private:
    const char* driver_;
};
