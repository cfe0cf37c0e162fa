#include <dlfcn.h>

#include "library.h"
#include "text.h"

namespace tilloro::platform {

LibraryHandle loadLibrary(const char* path) {
    // dlopen would answer a null or empty name with the main program itself.
    if (!path || !*path) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle loadLibrary(const wchar_t* path) {
    // File names are UTF-8 here; a path that cannot be converted loads nothing.
    std::string utf8 = toDriverText(path);
    return utf8.empty() ? nullptr : loadLibrary(utf8.c_str());
}

AnyFunction findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<AnyFunction>(dlsym(library, name));
}

}  // namespace tilloro::platform
