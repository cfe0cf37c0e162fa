// Explicit binding through TlApiInitA/TlApiInitW. Every test case runs in a
// fresh process, so each starts unbound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TilloroApi.h"
#include "test_support.h"

using ::testing::ElementsAre;

namespace {

TEST(Binding, InitBindsTheNamedLibrary) {
    EXPECT_EQ(TlApiInitA(fakeDriverPath()), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

TEST(Binding, WideInitBindsTheNamedLibrary) {
    EXPECT_EQ(TlApiInitW(fakeDriverPathWide()), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

TEST(Binding, LaterInitsReturnOneAndKeepTheFirstLibrary) {
    ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
    EXPECT_EQ(TlApiInitA(partialFakeDriverPath()), 1);
    EXPECT_EQ(TlApiInitW(L"no-such-driver-library"), 1);
    EXPECT_EQ(TlApiInitA(nullptr), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

}  // namespace
