// Flat opens when memory runs out, with allocations inside the library made
// to fail on request (failing_allocator.cpp). Linux only: a DLL keeps its
// own runtime's operator new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "TilloroEx.h"
#include "failing_allocator.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class AllocationTest : public BoundDriverTest {};

TEST_F(AllocationTest, NoMemoryForTheStreamGivesNullAndNoDriverCall) {
    failNthAllocation(1);
    EXPECT_EQ(TlOpenNet("10.0.0.1"), nullptr);
    failNthAllocation(1);
    EXPECT_EQ(TlOpenUsb(), nullptr);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

// A name too long for the small-string buffer, so converting it allocates.
const wchar_t kLongPort[] = L"/dev/serial/by-id/usb-receipt-printer-if00-port0";

TEST_F(AllocationTest, NoMemoryForTheConvertedNameDestroysTheStreamAndGivesNull) {
    failNthAllocation(2);  // the stream succeeds, the name buffer fails
    EXPECT_EQ(TlOpenCom(kLongPort, 9600), nullptr);
    EXPECT_THAT(driverCalls(), IsEmpty());
}

TEST_F(AllocationTest, TheClassLetsTheStandardErrorThroughAndStaysClosed) {
    TilloroCom com;
    failNthAllocation(1);
    EXPECT_THROW(com.open(kLongPort, 9600), std::bad_alloc);
    EXPECT_FALSE(com.isOpen());
}

}  // namespace
