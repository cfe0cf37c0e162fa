// The process-wide binding to the printer driver library.
//
// The library is loaded at most once per process and never released; its
// twenty entries are resolved into one table. An entry the library lacks
// stays null and is never called. Binding is guarded, so threads that bind
// at the same time load one library and fill the table once.
#pragma once

#include "TilloroDriver.h"

namespace tilloro {

struct DriverTable {
#define TILLORO_TABLE_FIELD(name, result, params) TilloroDriver_##name##_fn name = nullptr;
    TILLORO_DRIVER_ENTRIES(TILLORO_TABLE_FIELD)
#undef TILLORO_TABLE_FIELD
};

// The bound library's entries; all null while no library is bound.
const DriverTable& driverTable();

// True once a library has been bound; never reset.
bool driverBound();

// Lazy binding used by stream construction: loads the default library if
// nothing is bound yet. A failure leaves the process unbound.
void bindDefaultDriver();

// Explicit binding: if unbound, loads libraryPath (may be null), falling back
// to the default library. Returns whether a library is bound afterwards.
bool bindDriverFile(const char* libraryPath);
bool bindDriverFile(const wchar_t* libraryPath);

// The default library's file name, found through the platform's search.
const char* defaultDriverName();

// Calls an entry if the library has it; otherwise returns fallback.
template <class Entry, class Result, class... Args>
Result callDriver(Entry entry, Result fallback, Args... args) {
    return entry ? entry(args...) : fallback;
}

// Calls an entry without a result if the library has it.
template <class Entry, class... Args>
void callDriverIfPresent(Entry entry, Args... args) {
    if (entry) entry(args...);
}

}  // namespace tilloro
