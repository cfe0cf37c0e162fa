// The process-wide binding to the printer driver library.
//
// The library is loaded at most once per process and never released; its
// twenty entries are resolved into one table. An entry the library lacks
// stays null and is never called. Binding is guarded, so threads that bind
// at the same time load one library and fill the table once.
#pragma once

#include <string>
#include <vector>

#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"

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

// The names tried, in order, when the default library is bound. On Linux a
// name ending in ".so" is tried with its SONAME version first, so a
// runtime-only install (libTilloro.so.1 without the development link)
// binds too.
std::vector<std::string> defaultDriverCandidates();

// The file that was bound, as it was named; "" while unbound.
std::string boundDriverName();

// The outcome of the last binding attempt in a sentence: why no library
// could be bound ("could not load libTilloro.so.1: ...") or how a named
// file gave way to the default ("could not load X: ...; bound Y instead").
// "" after a plain success.
std::string bindReport();

// Entries a driver library may offer beyond the twenty (TilloroDriver.h
// documents them); null when absent.
#define TILLORO_EXTENSION_FIELD(name, result, params) TilloroDriver_##name##_fn name = nullptr;
struct DriverExtensions {
    TILLORO_DRIVER_OPTIONAL_ENTRIES(TILLORO_EXTENSION_FIELD)
};
#undef TILLORO_EXTENSION_FIELD
const DriverExtensions& driverExtensions();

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
