#include "driver_table.h"

#include <atomic>
#include <mutex>

#include "../diagnostics/debug_log.h"
#include "../platform/library.h"
#include "text.h"

namespace tilloro {
namespace {

using diagnostics::debugLog;
using diagnostics::debugLogFailure;

// The table is filled before `bound` is set (release) and read only after
// `bound` is seen true (acquire), so readers need no lock.
DriverTable table;
const DriverTable emptyTable;
DriverExtensions extensions;
const DriverExtensions noExtensions;
std::atomic<bool> bound{false};
platform::LibraryHandle driverModule = nullptr;
std::string boundName;  // written once, before `bound`
std::mutex bindMutex;   // guards binding and report
std::string report;

std::string nameOf(const char* path) { return path ? path : ""; }
std::string nameOf(const wchar_t* path) { return platform::displayText(path); }

// Resolves every entry of module, records it as bound and publishes it.
// The caller holds bindMutex and has seen the process unbound.
void resolve(platform::LibraryHandle module, const std::string& name, double ms) {
    driverModule = module;
    boundName = name;
    int found = 0;
#define TILLORO_RESOLVE(entry, result, params)                                                 \
    table.entry =                                                                              \
        reinterpret_cast<TilloroDriver_##entry##_fn>(platform::findSymbol(module, #entry));   \
    found += table.entry != nullptr;
    TILLORO_DRIVER_ENTRIES(TILLORO_RESOLVE)
#undef TILLORO_RESOLVE
    int optional = 0;
#define TILLORO_RESOLVE_OPTIONAL(entry, result, params)                                        \
    extensions.entry =                                                                         \
        reinterpret_cast<TilloroDriver_##entry##_fn>(platform::findSymbol(module, #entry));   \
    optional += extensions.entry != nullptr;
    TILLORO_DRIVER_OPTIONAL_ENTRIES(TILLORO_RESOLVE_OPTIONAL)
#undef TILLORO_RESOLVE_OPTIONAL
    debugLog("bound printer driver %s (%d of 20 entries, %d optional ones; %.1f ms)",
             name.c_str(), found, optional, ms);
    bound.store(true, std::memory_order_release);
    diagnostics::connectDriverLog();
}

// Loads one candidate of the default library; on failure appends why.
// name is the file name, or the full path loaded.
platform::LibraryHandle loadCandidate(std::string& name, bool besideSelf, std::string& why) {
#if defined(_WIN32)
    const std::string fileName = name;
    platform::LibraryHandle module = besideSelf
                                         ? platform::loadLibraryBesideSelf(fileName.c_str(), name)
                                         : platform::loadLibrary(name.c_str());
#else
    (void)besideSelf;
    platform::LibraryHandle module = platform::loadLibrary(name.c_str());
#endif
    if (!module) {
        const std::string failure = "could not load " + name + ": " + platform::lastLoadError();
        debugLogFailure("%s", failure.c_str());
        why += (why.empty() ? "" : "; ") + failure;
    }
    return module;
}

// Tries the default library's names in order: on Windows each in the
// folder of TilloroEx.dll first, then through the system's search (which
// looks in the program's folder, not ours). Returns whether one bound;
// failures are appended to why.
bool bindDefault(std::string& why) {
#if defined(_WIN32)
    const bool places[] = {true, false};
#else
    const bool places[] = {false};
#endif
    for (const std::string& candidate : defaultDriverCandidates()) {
        for (const bool besideSelf : places) {
            std::string name = candidate;
            diagnostics::Stopwatch watch;
            if (platform::LibraryHandle module = loadCandidate(name, besideSelf, why)) {
                resolve(module, name, watch.elapsedMs());
                return true;
            }
        }
    }
    return false;
}

template <class Path>
bool bindFile(const Path* libraryPath) {
    if (driverBound()) {
        if (libraryPath) {  // an explicit init after binding: say what it did not do
            const std::string asked = nameOf(libraryPath);
            std::lock_guard<std::mutex> lock(bindMutex);
            report = asked == boundName
                         ? std::string()
                         : "already bound to " + boundName + "; " + asked + " was not loaded";
        }
        return true;
    }
    std::lock_guard<std::mutex> lock(bindMutex);
    if (bound.load(std::memory_order_relaxed)) return true;
    report.clear();
    std::string why;
    if (libraryPath) {
        const std::string asked = nameOf(libraryPath);
        diagnostics::Stopwatch watch;
        if (platform::LibraryHandle module = platform::loadLibrary(libraryPath)) {
            resolve(module, asked, watch.elapsedMs());
            return true;
        }
        why = "could not load " + asked + ": " + platform::lastLoadError();
        debugLogFailure("%s", why.c_str());
    }
    if (bindDefault(why)) {
        if (libraryPath) report = why + "; bound " + boundName + " instead";
        return true;
    }
    report = why;
    return false;
}

}  // namespace

const DriverTable& driverTable() { return driverBound() ? table : emptyTable; }

const DriverExtensions& driverExtensions() { return driverBound() ? extensions : noExtensions; }

bool driverBound() { return bound.load(std::memory_order_acquire); }

void bindDefaultDriver() { bindFile(static_cast<const char*>(nullptr)); }

bool bindDriverFile(const char* libraryPath) { return bindFile(libraryPath); }

bool bindDriverFile(const wchar_t* libraryPath) { return bindFile(libraryPath); }

std::string boundDriverName() { return driverBound() ? boundName : std::string(); }

// Returns a copy made under the lock, since an explicit bind can rewrite the report even after
// binding.
std::string bindReport() {
    std::lock_guard<std::mutex> lock(bindMutex);
    return report;
}

std::vector<std::string> defaultDriverCandidates() {
    const std::string name = defaultDriverName();
    std::vector<std::string> names;
#if !defined(_WIN32)
    const std::string suffix = ".so";
    // For "libTilloro.so" the last three characters match, so "libTilloro.so.1" goes in ahead of
    // the plain name; a name without that ending is tried only as it stands.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(name + ".1");
#endif
    names.push_back(name);
    return names;
}

}  // namespace tilloro
