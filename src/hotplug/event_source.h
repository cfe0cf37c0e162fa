// The hot-plug monitor's platform seam: a source of USB device events.
//
// The monitor's thread opens one source, then calls wait() until it reports
// Closed; any thread may call wake() to make that happen. Destroying the
// source closes it. The monitor (hotplug.cpp) owns the start/stop logic and
// guarantees the rest:
//   - openEventSource(), wait() and the destructor run on the monitor's
//     thread;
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

class TilloroUsbHotplugPrivate;

namespace tilloro::hotplug {

// What wait() saw.
enum class SourceEvent {
    DeviceArrived,
    DeviceRemoved,
    Closed,  // woken, or the source failed: the monitor's thread ends
};

// Which device an event is about, as far as the platform says.
struct DeviceIdentity {
    int vendorId = -1;  // -1 where unknown
    int productId = -1;
    std::string serialNumber;
    std::string path;  // Linux: the sysfs path; Windows: the interface path
};

// The device of the event being delivered to onEvent() on the calling
// thread, or null (no event being delivered, or nothing known). The C
// interface (hotplug_c_api.cpp) reads it from inside onEvent().
const DeviceIdentity* deliveredDevice();

// Makes device the delivered device while it lives (around one onEvent()).
class DeliveringDevice {
public:
    explicit DeliveringDevice(const DeviceIdentity* device);
    ~DeliveringDevice();
    DeliveringDevice(const DeliveringDevice&) = delete;
    DeliveringDevice& operator=(const DeliveringDevice&) = delete;

private:
    const DeviceIdentity* previous_;
};

class EventSource {
public:
    virtual ~EventSource() = default;

    // Blocks until the next device event or a wake-up. Windows: the window
    // procedure reports device events itself while wait() runs the message
    // loop (a message sent from another thread is handled inside
    // GetMessageA and never comes out of it), so wait() returns Closed only.
    // device is filled in for an arrival or removal where the platform
    // says which device it was.
    virtual SourceEvent wait(DeviceIdentity& device) = 0;

    // Makes the current or next wait() return Closed. Any thread.
    virtual void wake() = 0;

    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

protected:
    EventSource() = default;
};

// Opens this platform's source for the monitor; null if it cannot be opened,
// and the monitor then reports nothing and its thread ends at once. A
// source whose device notifications are refused still opens: it reports
// what still reaches it and can be woken.
std::unique_ptr<EventSource> openEventSource(TilloroUsbHotplugPrivate& monitor);

}  // namespace tilloro::hotplug
