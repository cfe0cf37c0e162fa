#include "usb_libraries.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace tilloro::driver {
namespace {

template <class Functions>
struct Loaded {
    Functions functions;
    bool ok = false;
    std::string failure;
};

// The loader's message for the last failed call, or a fallback.
std::string loaderError() {
    const char* why = dlerror();
    return why && *why ? why : "no reason given";
}

// Opens library and returns its handle, or null with the reason in
// loaded.failure. Never closed once its table is complete: libusb and
// libudev may keep state of their own, and a second open would only
// cost time.
template <class Functions>
void* openLibrary(Loaded<Functions>& loaded, const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = std::string("USB printers need ") + library +
                         ", which cannot be loaded: " + loaderError();
    }
    return handle;
}

// A resolver for one library: fills a slot with the named function, or
// records which function is missing and stops resolving.
template <class Functions>
auto resolver(Loaded<Functions>& loaded, void* handle, const char* library, bool& ok) {
    return [&loaded, handle, library, &ok](auto& slot, const char* name) {
        if (!ok) return;
        dlerror();
        void* symbol = dlsym(handle, name);
        if (!symbol) {
            loaded.failure = std::string(library) + " lacks " + name +
                             ", which USB printers need: " + loaderError();
            ok = false;
            return;
        }
        // POSIX guarantees that a data pointer from dlsym() converts to
        // the function's type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
}

void loadUdev(Loaded<UdevLibrary>& loaded) {
    void* handle = openLibrary(loaded, kUdevLibraryName);
    if (!handle) return;
    bool ok = true;
    auto resolve = resolver(loaded, handle, kUdevLibraryName, ok);
#define TILLORO_UDEV_RESOLVE(name) resolve(loaded.functions.name, #name);
    TILLORO_UDEV_FUNCTIONS(TILLORO_UDEV_RESOLVE)
#undef TILLORO_UDEV_RESOLVE
    loaded.ok = ok;
    if (!ok) dlclose(handle);
}

void loadLibusb(Loaded<LibusbLibrary>& loaded) {
    void* handle = openLibrary(loaded, kLibusbLibraryName);
    if (!handle) return;
    bool ok = true;
    auto resolve = resolver(loaded, handle, kLibusbLibraryName, ok);
#define TILLORO_LIBUSB_RESOLVE(name) resolve(loaded.functions.name, #name);
    TILLORO_LIBUSB_FUNCTIONS(TILLORO_LIBUSB_RESOLVE)
#undef TILLORO_LIBUSB_RESOLVE
    loaded.ok = ok;
    if (!ok) dlclose(handle);
}

}  // namespace

const UdevLibrary* udevLibrary(std::string* reason) {
    static Loaded<UdevLibrary> loaded;
    static std::once_flag once;
    std::call_once(once, [] { loadUdev(loaded); });
    if (!loaded.ok && reason) *reason = loaded.failure;
    return loaded.ok ? &loaded.functions : nullptr;
}

const LibusbLibrary* libusbLibrary(std::string* reason) {
    static Loaded<LibusbLibrary> loaded;
    static std::once_flag once;
    std::call_once(once, [] { loadLibusb(loaded); });
    if (!loaded.ok && reason) *reason = loaded.failure;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace tilloro::driver
