#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// Counts down allocations on this thread; the one that reaches 0 fails.
thread_local int allocationsUntilFailure = -1;

}  // namespace

void failNthAllocation(int n) { allocationsUntilFailure = n; }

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
