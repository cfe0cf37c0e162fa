// The hot-plug monitor's private part: the monitor's thread, the hand-over
// of its event source to stop(), and the one place where events reach
// onEvent(). On Windows it also holds the hidden window's handle and its USB
// device registration, with the functions that create the window and run
// it, because the monitor's exported interface has them here; the window's
// event source (event_source_win32.cpp) fills them and keeps the rest of its
// state itself. Other platforms have no window members.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "TilloroUsbHotplug.h"
#include "event_source.h"

// Exported whole, as the monitor's interface always has it.
class TILLORO_API TilloroUsbHotplugPrivate {
public:
    // Stores owner; every other field null or empty.
    explicit TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner);
    // Releases this object's share of the thread, which has been joined.
    ~TilloroUsbHotplugPrivate();

    TilloroUsbHotplugPrivate(const TilloroUsbHotplugPrivate&) = delete;
    TilloroUsbHotplugPrivate& operator=(const TilloroUsbHotplugPrivate&) = delete;

    // The body of the monitor's thread: opens the event source, hands it to
    // stop(), then delivers its events until it is woken.
    static void monitorThread(TilloroUsbHotplug* monitor);

    // Monitor's thread: the one delivery site of every platform. Calls the
    // owner's onEvent() with device as eventDevice() while it runs.
    void deliver(TilloroUsbEvent event, const tilloro::hotplug::DeviceIdentity* device);

    // Controlling thread: the steps of stop(). Wakes the event source,
    // joins the thread and clears it.
    void stopThread();

    // The monitor whose onEvent() is called; not owned.
    TilloroUsbHotplug* owner;

#if defined(_WIN32)
    // The hidden window: set by the window thread once the window is ready
    // and its notifications registered, cleared by that thread when the
    // window is gone; read by stop() only while the source is handed over
    // (under sourceMutex). Null otherwise.
    HWND window = nullptr;
    // Window thread only: the window's registration for USB device
    // notifications; null when there is none.
    HDEVNOTIFY deviceNotification = nullptr;

    // Window thread: creates the hidden window, points its user data at
    // this object and registers it for USB device notifications. Sets
    // deviceNotification, not window. Null on failure.
    HWND createWindow();
    // The window procedure of every monitor window: takes the monitor's
    // private part from the window's user data.
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The monitor's thread on Windows, where it is the hidden window's
    // thread: monitorThread().
    static void windowThread(TilloroUsbHotplug* monitor);
#endif

    // Controlling thread only: the monitor's thread, or empty.
    std::shared_ptr<std::thread> thread;

    // The hand-over between stop() and the monitor's thread.
    std::mutex sourceMutex;
    // The open source, set by the monitor's thread once it listens and
    // taken by the one stop() that wakes it. Guarded by sourceMutex.
    tilloro::hotplug::EventSource* source = nullptr;
    // Set by stop(), cleared by start(): a source opened after stop() looked
    // wakes itself. Guarded by sourceMutex.
    bool stopRequested = false;

    // Monitor's thread only: the device of the onEvent() call in progress,
    // or null.
    const TilloroUsbDevice* delivered = nullptr;
};
