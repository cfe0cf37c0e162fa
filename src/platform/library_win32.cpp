/*
 * Loads libraries and finds their exports through the Win32 loader, keeping the error code of a
 * failed load per thread until lastLoadError() turns it into text.
 */
#include <windows.h>

#include "library.h"

namespace tilloro::platform {

namespace {
// A successful load does not reset this, so the code is meaningful only after a null return.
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
    char text[512] = {};
    // Without IGNORE_INSERTS, a message holding %1 would make the call look for arguments that are
    // not passed.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             loadFailure, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = 0;
    std::string message = n > 0 ? text : "system error";
    return message + " (error " + std::to_string(loadFailure) + ")";
}

AnyFunction findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tilloro::platform
