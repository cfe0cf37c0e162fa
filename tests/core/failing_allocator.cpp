#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// Counts down allocations on this thread; the one that reaches 0 fails.
thread_local int allocationsUntilFailure = -1;

}  // namespace

void failNthAllocation(int n) { allocationsUntilFailure = n; }

bool allocationFailurePending() { return allocationsUntilFailure > 0; }

namespace {

// Counts the allocation; false for the one asked to fail.
bool allowAllocation() {
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) {
        allocationsUntilFailure = -1;
        return false;
    }
    return true;
}

}  // namespace

void* operator new(std::size_t size) {
    if (!allowAllocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The non-throwing form fails the same allocation with a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allowAllocation() ? std::malloc(size ? size : 1) : nullptr;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
