// Libraries our driver loads on first use rather than at start (libudev
// and libusb for USB printers, libcups for print queues), so that a program
// that never touches them does not map them.
//
// A library's functions are a table of pointers, one per name in an
// X-macro list, each typed from the library's own header. lateLibrary()
// opens the file once (RTLD_NOW | RTLD_LOCAL), resolves every name, and
// returns the table, or null with the reason ("print queues need
// libcups.so.2, which cannot be loaded: ..."; "libusb-1.0.so.0 lacks
// libusb_open, which USB printers need: ..."). A complete library is never
// closed: these libraries keep state and threads of their own.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace tilloro::driver {

template <class Functions>
struct LateLibrary {
    std::once_flag once;
    Functions functions{};
    bool ok = false;
    std::string failure;
};

namespace late {

// The loader's message for the last failed call, or a fallback.
inline std::string loaderError() {
    const char* why = dlerror();
    return why && *why ? why : "no reason given";
}

template <class Functions, class ResolveAll>
void load(LateLibrary<Functions>& loaded, const char* file, const char* neededBy,
          ResolveAll resolveAll) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = std::string(neededBy) + " need " + file +
                         ", which cannot be loaded: " + loaderError();
        return;
    }
    bool ok = true;
    auto resolve = [&](auto& slot, const char* name) {
        if (!ok) return;
        dlerror();
        void* symbol = dlsym(handle, name);
        if (!symbol) {
            loaded.failure = std::string(file) + " lacks " + name + ", which " + neededBy +
                             " need: " + loaderError();
            ok = false;
            return;
        }
        // POSIX guarantees that a data pointer from dlsym() converts to
        // the function's type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolveAll(loaded.functions, resolve);
    loaded.ok = ok;
    if (!ok) dlclose(handle);
}

}  // namespace late

// The table of loaded, or null with the reason in *reason (when given).
// resolveAll(functions, resolve) calls resolve(functions.name, "name") for
// every function of the table; with an X-macro list of the names that is
//   [](Table& functions, auto& resolve) { LIST(TILLORO_LATE_RESOLVE) }
#define TILLORO_LATE_RESOLVE(name) resolve(functions.name, #name);
template <class Functions, class ResolveAll>
const Functions* lateLibrary(LateLibrary<Functions>& loaded, const char* file,
                             const char* neededBy, std::string* reason, ResolveAll resolveAll) {
    std::call_once(loaded.once, [&] { late::load(loaded, file, neededBy, resolveAll); });
    if (!loaded.ok && reason) *reason = loaded.failure;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace tilloro::driver
