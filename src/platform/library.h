// Platform seam: loading a shared library and looking up exported names.
// One implementation per platform (library_win32.cpp, library_posix.cpp).
#pragma once

#include <string>

namespace tilloro::platform {

using LibraryHandle = void*;
// The generic function pointer type; cast to the entry's own type to call.
using AnyFunction = void (*)();

// Each returns the loaded library, or null. The library is never unloaded.
LibraryHandle loadLibrary(const char* path);
LibraryHandle loadLibrary(const wchar_t* path);

// Loads fileName from the folder of this library itself (TilloroEx.dll),
// so that a host that keeps its native DLLs in a folder of their own still
// finds the driver shipped beside TilloroEx. Null when it is not there or
// does not load (lastLoadError() says why). path is set to the full path
// tried (UTF-8), for messages. Windows only: on Linux libTilloroEx.so's
// RUNPATH ($ORIGIN) makes the ordinary search look there.
#if defined(_WIN32)
LibraryHandle loadLibraryBesideSelf(const char* fileName, std::string& path);
#endif

// Why the calling thread's last loadLibrary() failed, in one line: the
// dynamic loader's message (dlerror) or the system's (Windows).
std::string lastLoadError();

// The exported name's address, or null.
AnyFunction findSymbol(LibraryHandle library, const char* name);

// The exceptions unwinding the calling thread's stack, as
// std::uncaught_exceptions() counts them in the program too: TilloroEx.dll
// links its own C++ runtime, so on Windows the program's shared MinGW
// runtime (libstdc++-6.dll), when it has one, is asked as well. (A program
// with its runtime linked in cannot be asked: its exceptions count 0.)
int uncaughtExceptions();

}  // namespace tilloro::platform
