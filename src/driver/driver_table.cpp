#include "driver_table.h"

#include <atomic>
#include <mutex>

#include "../platform/library.h"

namespace tilloro {
namespace {

// The table is filled before `bound` is set (release) and read only after
// `bound` is seen true (acquire), so readers need no lock.
DriverTable table;
const DriverTable emptyTable;
std::atomic<bool> bound{false};
platform::LibraryHandle driverModule = nullptr;
std::mutex bindMutex;

// Records module (or, if null, the default library) and resolves every entry.
// The caller holds bindMutex and has seen the process unbound.
void bindDriver(platform::LibraryHandle module) {
    if (!module) module = platform::loadLibrary(defaultDriverName());
    if (!module) return;
    driverModule = module;
#define TILLORO_RESOLVE(name, result, params) \
    table.name = reinterpret_cast<TilloroDriver_##name##_fn>(platform::findSymbol(module, #name));
    TILLORO_DRIVER_ENTRIES(TILLORO_RESOLVE)
#undef TILLORO_RESOLVE
    bound.store(true, std::memory_order_release);
}

template <class Path>
bool bindFile(const Path* libraryPath) {
    if (driverBound()) return true;
    std::lock_guard<std::mutex> lock(bindMutex);
    if (!bound.load(std::memory_order_relaxed)) {
        bindDriver(libraryPath ? platform::loadLibrary(libraryPath) : nullptr);
    }
    return bound.load(std::memory_order_relaxed);
}

}  // namespace

const DriverTable& driverTable() { return driverBound() ? table : emptyTable; }

bool driverBound() { return bound.load(std::memory_order_acquire); }

void bindDefaultDriver() { bindFile(static_cast<const char*>(nullptr)); }

bool bindDriverFile(const char* libraryPath) { return bindFile(libraryPath); }

bool bindDriverFile(const wchar_t* libraryPath) { return bindFile(libraryPath); }

}  // namespace tilloro
