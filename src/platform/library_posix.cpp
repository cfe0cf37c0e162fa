#include <dlfcn.h>

#include <exception>

#include "library.h"
#include "text.h"

namespace tilloro::platform {

namespace {
thread_local std::string loadFailure;
}

LibraryHandle loadLibrary(const char* path) {
    // dlopen would answer a null or empty name with the main program itself.
    if (!path || !*path) {
        loadFailure = "no file name";
        return nullptr;
    }
    LibraryHandle library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loadFailure = why ? why : "unknown error";
    }
    return library;
}

std::string lastLoadError() { return loadFailure; }

LibraryHandle loadLibrary(const wchar_t* path) {
    // File names are UTF-8 here; a path that cannot be converted loads nothing.
    std::string utf8 = toDriverText(path);
    if (utf8.empty()) {
        loadFailure = path && *path ? "the file name is not valid text" : "no file name";
        return nullptr;
    }
    return loadLibrary(utf8.c_str());
}

AnyFunction findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<AnyFunction>(dlsym(library, name));
}

// One C++ runtime in the process (libstdc++.so.6).
int uncaughtExceptions() { return std::uncaught_exceptions(); }

}  // namespace tilloro::platform
