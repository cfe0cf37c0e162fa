#include <windows.h>

#include "library.h"
#include "win32_system_text.h"

namespace tilloro::platform {

namespace {
thread_local DWORD loadFailure = 0;
}

LibraryHandle loadLibrary(const char* path) {
    HMODULE library = LoadLibraryA(path);
    if (!library) loadFailure = GetLastError();
    return library;
}

LibraryHandle loadLibrary(const wchar_t* path) {
    HMODULE library = LoadLibraryW(path);
    if (!library) loadFailure = GetLastError();
    return library;
}

std::string lastLoadError() {
    std::string message = win32::systemMessage(loadFailure);
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(loadFailure) + ")";
}

AnyFunction findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tilloro::platform
