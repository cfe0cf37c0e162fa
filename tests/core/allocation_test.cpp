// Flat opens when memory runs out, with allocations inside the library made
// to fail on request (failing_allocator.cpp). Linux only: a DLL keeps its
// own runtime's operator new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#include "failing_allocator.h"

namespace {

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
        fakedriver::reset();
    }
    // Makes the n-th allocation from now on fail.
    static void failAllocation(int n) { failNthAllocation(n); }
};

TEST_F(AllocationTest, NoMemoryForTheStreamGivesNullAndNoDriverCall) {
    failAllocation(1);
    EXPECT_EQ(TlOpenNet("10.0.0.1"), nullptr);
    failAllocation(1);
    EXPECT_EQ(TlOpenUsb(), nullptr);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

// A name too long for the small-string buffer, so converting it allocates.
const wchar_t kLongPort[] = L"/dev/serial/by-id/usb-receipt-printer-if00-port0";

TEST_F(AllocationTest, NoMemoryForTheConvertedNameDestroysTheStreamAndGivesNull) {
    failAllocation(2);  // the stream succeeds, the name buffer fails
    EXPECT_EQ(TlOpenCom(kLongPort, 9600), nullptr);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

TEST_F(AllocationTest, TheClassLetsTheStandardErrorThroughAndStaysClosed) {
    TilloroCom com;
    failAllocation(1);
    EXPECT_THROW(com.open(kLongPort, 9600), std::bad_alloc);
    EXPECT_FALSE(com.isOpen());
}

}  // namespace
