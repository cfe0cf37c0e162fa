#include <windows.h>

#include "library.h"

namespace tilloro::platform {

LibraryHandle loadLibrary(const char* path) { return LoadLibraryA(path); }

LibraryHandle loadLibrary(const wchar_t* path) { return LoadLibraryW(path); }

AnyFunction findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tilloro::platform
