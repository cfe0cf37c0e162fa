// The hot-plug monitor's private part: the window thread and its window.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "TilloroUsbHotplug.h"
#include "window_system.h"

class TILLORO_API TilloroUsbHotplugPrivate {
public:
    explicit TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner);
    // Releases this object's share of the thread, which has been joined.
    ~TilloroUsbHotplugPrivate();

    TilloroUsbHotplugPrivate(const TilloroUsbHotplugPrivate&) = delete;
    TilloroUsbHotplugPrivate& operator=(const TilloroUsbHotplugPrivate&) = delete;

    // Window thread: creates the hidden window and registers it for USB
    // device notifications. Sets deviceNotification, not window. Null on
    // failure.
    HWND createWindow();

    // Window thread: the window procedure of every monitor window.
    static LRESULT TILLORO_WINDOW_PROC windowProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam);

    // The body of the window thread: createWindow(), publish the window,
    // then the message loop until the window is destroyed.
    static void windowThread(TilloroUsbHotplug* monitor);

    // Controlling thread: the steps of stop(). Closes the window, joins
    // the thread and clears both.
    void stopWindowThread();

    // The monitor whose onEvent() is called; not owned.
    TilloroUsbHotplug* owner;
    // The hidden window, published by the window thread once it is ready;
    // taken (set back to null) by whichever thread posts its WM_CLOSE.
    std::atomic<HWND> window;
    // Window thread only: the USB notification registration, or null.
    HDEVNOTIFY deviceNotification;
    // Controlling thread only: the window thread, or empty.
    std::shared_ptr<std::thread> thread;
    // Set by stop() before it looks for the window, cleared by start(). A
    // window published after stop() looked closes itself.
    std::atomic<bool> stopRequested;
};
