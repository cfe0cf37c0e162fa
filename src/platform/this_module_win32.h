// The module (DLL) these objects are linked into, on Windows: TilloroEx.dll,
// not the program that loaded it. Its folder is where the driver shipped
// with it lies, and it owns the hot-plug monitor's window class.
#pragma once

#include <windows.h>

namespace tilloro::platform {

inline HMODULE thisModule() {
    static const char inThisModule = 0;
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT: no reference of our own; we are loaded while our
    // code runs.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&inThisModule), &module))
        return nullptr;
    return module;
}

}  // namespace tilloro::platform
