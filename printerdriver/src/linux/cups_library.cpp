#include "cups_library.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace tilloro::driver {
namespace {

struct Loaded {
    CupsLibrary functions;
    bool ok = false;
    std::string failure;
};

// The loader's message for the last failed call, or a fallback.
std::string loaderError() {
    const char* why = dlerror();
    return why && *why ? why : "no reason given";
}

void load(Loaded& loaded) {
    // Never closed: libcups keeps per-thread state and may have threads
    // of its own, and a second open would only cost time.
    void* handle = dlopen(kCupsLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = std::string("print queues need ") + kCupsLibraryName +
                         ", which cannot be loaded: " + loaderError();
        return;
    }
    bool ok = true;
    auto resolve = [&](auto& slot, const char* name) {
        if (!ok) return;
        dlerror();
        void* symbol = dlsym(handle, name);
        if (!symbol) {
            loaded.failure = std::string(kCupsLibraryName) + " lacks " + name +
                             ", which print queues need: " + loaderError();
            ok = false;
            return;
        }
        // POSIX guarantees that a data pointer from dlsym() converts to
        // the function's type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
#define TILLORO_CUPS_RESOLVE(name) resolve(loaded.functions.name, #name);
    TILLORO_CUPS_FUNCTIONS(TILLORO_CUPS_RESOLVE)
#undef TILLORO_CUPS_RESOLVE
    loaded.ok = ok;
    if (!ok) dlclose(handle);
}

}  // namespace

const CupsLibrary* cupsLibrary(std::string* reason) {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] { load(loaded); });
    if (!loaded.ok && reason) *reason = loaded.failure;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace tilloro::driver
