// The hot-plug monitor's private part: the monitor's thread, the hand-over
// of its event source to stop(), and the one place where events reach
// onEvent(). Nothing of a platform is here: each event source owns its own
// state (event_source.h).
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "TilloroUsbHotplug.h"
#include "event_source.h"

// The constructor, the destructor and (on Windows) windowThread() are
// exported, as the monitor's interface has always exported them; the rest
// stays inside the library.
class TilloroUsbHotplugPrivate {
public:
    TILLORO_API explicit TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner);
    // Releases this object's share of the thread, which has been joined.
    TILLORO_API ~TilloroUsbHotplugPrivate();

    TilloroUsbHotplugPrivate(const TilloroUsbHotplugPrivate&) = delete;
    TilloroUsbHotplugPrivate& operator=(const TilloroUsbHotplugPrivate&) = delete;

    // The body of the monitor's thread: opens the event source, hands it to
    // stop(), then delivers its events until it is woken.
    static void monitorThread(TilloroUsbHotplug* monitor);
#if defined(_WIN32)
    // The name the exported interface gives that body on Windows, where the
    // monitor's thread is its hidden window's thread.
    TILLORO_API static void windowThread(TilloroUsbHotplug* monitor);
#endif

    // Monitor's thread: the one delivery site of every platform. Calls the
    // owner's onEvent() with device as eventDevice() while it runs.
    void deliver(TilloroUsbEvent event, const tilloro::hotplug::DeviceIdentity* device);

    // Controlling thread: the steps of stop(). Wakes the event source,
    // joins the thread and clears it.
    void stopThread();

    // The monitor whose onEvent() is called; not owned.
    TilloroUsbHotplug* owner;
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

    // Monitor's thread only: the device of the onEvent() call in progress,
    // or null.
    const TilloroUsbDevice* delivered;
};
