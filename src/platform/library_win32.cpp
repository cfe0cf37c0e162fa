#include <windows.h>

#include "library.h"
#include "win32_system_text.h"

#include <exception>
#include <string>

#include "this_module_win32.h"

namespace tilloro::platform {

namespace {
thread_local DWORD loadFailure = 0;

// The full path of module, or empty.
std::wstring modulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {  // a cut name fills the buffer exactly
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::string toUtf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                            nullptr, nullptr);
    return out;
}

std::wstring fromAnsi(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
    if (!out.empty()) out.pop_back();  // the terminator
    return out;
}
}  // namespace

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

LibraryHandle loadLibraryBesideSelf(const char* fileName, std::string& path) {
    std::wstring full = modulePath(thisModule());
    const size_t slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        path = fileName;
        loadFailure = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    full.resize(slash + 1);
    full += fromAnsi(fileName);
    path = toUtf8(full);
    // The altered search path finds the driver's own dependencies in its
    // folder too, as the folder of a program would be searched.
    HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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

// Ours counts what was thrown inside TilloroEx.dll; a program built with
// MinGW's shared runtime counts its own in libstdc++-6.dll (the same name
// on 32- and 64-bit Windows), whose std::uncaught_exceptions() is asked by
// its exported name.
int uncaughtExceptions() {
    int count = std::uncaught_exceptions();
    if (HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll")) {
        using Count = int (*)();
        if (auto programs = reinterpret_cast<Count>(
                reinterpret_cast<void*>(GetProcAddress(runtime, "_ZSt19uncaught_exceptionsv"))))
            count += programs();
    }
    return count;
}

}  // namespace tilloro::platform
