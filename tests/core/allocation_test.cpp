// Flat opens when memory runs out. The executable replaces the global
// operator new, which the dynamic linker also hands to libTilloroEx.so, so
// allocations inside the library can be made to fail on request. (A DLL
// keeps its own runtime's operator new, so this suite is built for Linux
// only.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Counts down allocations on this thread; the one that reaches 0 fails.
thread_local int allocationsUntilFailure = -1;

}  // namespace

void* operator new(std::size_t size) {
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) {
        allocationsUntilFailure = -1;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
        fakedriver::reset();
    }
    // Makes the n-th allocation from now on fail.
    static void failAllocation(int n) { allocationsUntilFailure = n; }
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
