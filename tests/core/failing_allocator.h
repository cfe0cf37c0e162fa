// A replacement of the global operator new that can be told to fail. The
// executable's definition is also the one the dynamic linker hands to
// libTilloroEx.so, so allocations inside the library fail too.
#pragma once

// Makes the n-th allocation on this thread from now on throw std::bad_alloc.
void failNthAllocation(int n);

// Whether a failure asked for is still to come (fewer than n allocations
// have happened on this thread since).
bool allocationFailurePending();
