// The hot-plug monitor's private part: the monitor's thread and the event
// source it listens to. On Windows the source is the hidden window, and the
// window's fields and functions are members here too
// (window_members_win32.h).
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include "window_members_win32.h"
#else
#define TILLORO_HOTPLUG_WINDOW_FUNCTIONS
#define TILLORO_HOTPLUG_WINDOW_FIELDS
#endif

#include "TilloroUsbHotplug.h"
#include "event_source.h"

class TILLORO_API TilloroUsbHotplugPrivate {
public:
    explicit TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner);
    // Releases this object's share of the thread, which has been joined.
    ~TilloroUsbHotplugPrivate();

    TilloroUsbHotplugPrivate(const TilloroUsbHotplugPrivate&) = delete;
    TilloroUsbHotplugPrivate& operator=(const TilloroUsbHotplugPrivate&) = delete;

    TILLORO_HOTPLUG_WINDOW_FUNCTIONS

    // The body of the monitor's thread (on Windows, the window thread):
    // opens the event source, hands it to stop(), then reports its events
    // until it is woken.
    static void windowThread(TilloroUsbHotplug* monitor);

    // Controlling thread: the steps of stop(). Wakes the event source,
    // joins the thread and clears it.
    void stopWindowThread();

    // The monitor whose onEvent() is called; not owned.
    TilloroUsbHotplug* owner;
    TILLORO_HOTPLUG_WINDOW_FIELDS
    // Controlling thread only: the monitor's thread, or empty.
    std::shared_ptr<std::thread> thread;

    // The hand-over between stop() and the monitor's thread.
    std::mutex sourceMutex;
    // The open source, set by the monitor's thread once it listens and
    // taken by the one stop() that wakes it. Guarded by sourceMutex.
    tilloro::hotplug::EventSource* source;
    // Set by stop(), cleared by start(): a source opened after stop() looked
    // wakes itself. Guarded by sourceMutex.
    bool stopRequested;
};
