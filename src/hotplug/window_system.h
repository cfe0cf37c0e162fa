// Platform seam for the hot-plug monitor: a hidden window that receives USB
// device notifications, and the message loop of the thread that owns it.
//
// Windows: thin wrappers around the Win32 API (window_system_win32.cpp).
// Linux: a small window system of our own (window_system_linux.cpp). A
// "window" there is a message queue woken through an eventfd; the USB
// notification registration is a libudev monitor polled beside it. It
// provides the Win32 type names and message values the monitor uses, so
// the monitor's logic (hotplug.cpp) reads the same on both platforms.
//
// Every function is called on the thread that created the window, except
// postMessage(), which may be called from any thread.
#pragma once

#if defined(_WIN32)

#include <windows.h>
#include <dbt.h>

#define TILLORO_WINDOW_PROC CALLBACK

#else

#include <cstdint>

// Handles are opaque values, as on Windows: never dereferenced.
struct HWND__;
using HWND = HWND__*;
using HDEVNOTIFY = void*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The Win32 values, so that messages mean the same on both platforms.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

#define TILLORO_WINDOW_PROC

#endif

namespace tilloro::hotplug {

using WindowProcedure = LRESULT(TILLORO_WINDOW_PROC*)(HWND, UINT, WPARAM, LPARAM);

// The name of the monitor's window class.
constexpr const char kWindowClassName[] = "__TilloroUsbHotplug";

// Creates a window of the monitor's class, handled by procedure; the class
// is registered on first use and never unregistered. Null on failure.
// Linux: at most one window per thread.
HWND createHiddenWindow(WindowProcedure procedure);

// The window's user data (GWLP_USERDATA); null until set.
void setWindowData(HWND window, void* data);
void* windowData(HWND window);

// Registers the window for USB device arrival and removal messages
// (WM_DEVICECHANGE). Null on failure.
HDEVNOTIFY registerUsbNotifications(HWND window);
// Ends a registration; null is ignored.
void unregisterUsbNotifications(HDEVNOTIFY notification);

// Makes sure the window is not shown.
void hideWindow(HWND window);

// Sends WM_DESTROY to the window procedure, then destroys the window.
// False if window is not a window (any more).
bool destroyWindow(HWND window);

// What a window procedure returns for a message it leaves to the system.
LRESULT defaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread; any thread may call it. False
// if the window does not exist (any more).
bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Makes the calling thread's next getMessage() return 0 (WM_QUIT).
void postQuitMessage();

// Waits for the next message for the calling thread's windows. Returns > 0
// for a message, 0 for WM_QUIT and -1 on failure.
int getMessage(MSG* message);

// Passes a message from getMessage() to its window's procedure.
void dispatchMessage(const MSG* message);

}  // namespace tilloro::hotplug
