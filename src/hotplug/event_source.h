// The hot-plug monitor's platform seam: a source of USB device events and
// the sink it reports them to.
//
// The monitor's thread opens one source with the sink the monitor hands it,
// then calls run(), which reports each arrival and removal to that sink
// until the source is woken or fails. Each platform's source owns its
// platform state (on Linux the udev monitor and the wake-up descriptor),
// with one exception: on Windows the monitor's exported interface has the
// hidden window's handle and its USB device registration as fields of the
// monitor's private part, and the functions that create and run the window
// as its members (hotplug_private.h). The window source fills those fields,
// defines those members in its own file and keeps the rest itself (the
// printer interface registration, the message loop, the window class).
// The monitor (hotplug.cpp) looks at none of it; it owns the start/stop
// logic and guarantees the rest:
//   - openEventSource(), run() and the destructor run on the monitor's
//     thread, and the sink is called on that thread only, from inside run();
//   - wake() runs under the monitor's lock, at most once per source, while
//     the source is open (from stop() on any thread, or from the monitor's
//     thread itself).
//
// One implementation is built per platform:
//   event_source_linux.cpp  a libudev monitor polled beside an eventfd
//   event_source_win32.cpp  the hidden window and its message loop
//   event_source_null.cpp   reports nothing (built without hot-plug support)
#pragma once

#include <memory>
#include <string>

#include "TilloroUsbHotplug.h"

class TilloroUsbHotplugPrivate;

namespace tilloro::hotplug {

// Which device an event is about, as far as the platform says.
struct DeviceIdentity {
    int vendorId = -1;  // -1 where unknown
    int productId = -1;
    std::string serialNumber;
    std::string path;  // Linux: the sysfs path; Windows: the interface path
};

// Where a source reports its events: the monitor's one delivery site.
class EventSink {
public:
    // One arrival or removal. device is null where the platform does not
    // say which device it was, and lives only during the call.
    virtual void deliver(TilloroUsbEvent event, const DeviceIdentity* device) = 0;

protected:
    EventSink() = default;
    ~EventSink() = default;
    EventSink(const EventSink&) = default;
    EventSink& operator=(const EventSink&) = default;
};

class EventSource {
public:
    virtual ~EventSource() = default;

    // Blocks, reporting every device event to the source's sink, until
    // wake() is called or the source fails.
    virtual void run() = 0;

    // Makes the current or next run() return. Any thread.
    virtual void wake() = 0;

    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

protected:
    EventSource() = default;
};

// Opens this platform's source for the monitor's private part, reporting to
// sink; null if it cannot be opened, and the monitor then reports nothing
// and its thread ends at once. A source whose device notifications are
// refused still opens: it reports what still reaches it and can be woken.
// Only the Windows source looks at monitor (its window fields).
std::unique_ptr<EventSource> openEventSource(TilloroUsbHotplugPrivate& monitor, EventSink& sink);

}  // namespace tilloro::hotplug
