// The Linux hot-plug source, apart from where its events come from.
//
// A channel delivers the USB device events of one socket: libudev's monitor
// where udevd runs, the kernel's own uevents where it does not (a container,
// an initramfs). The channel source polls the channel beside a wake-up
// descriptor, reports what the channel received, and keeps the set of
// attached devices as the events and the listings tell it. When a channel
// says events were lost (a burst larger than the socket's buffer: ENOBUFS),
// the source lists the devices again and reports the difference: a removal
// for each device that went, an arrival for each that came.
//
// The parts are apart so that each can be shown on its own: the channel
// and the lister are the seams a test replaces, and the parser of the
// kernel's messages works on bytes alone.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "event_source.h"

namespace tilloro::hotplug {

// The whole USB devices attached, by their path (DeviceIdentity::path).
using DeviceSet = std::map<std::string, DeviceIdentity>;

class DeviceChannel {
public:
    virtual ~DeviceChannel() = default;

    // What one receive() took from the channel.
    enum class Received {
        Event,    // an arrival or a removal: event and device are set
        Nothing,  // nothing, or something that is not reported
        Lost,     // events were dropped before they could be read
        Failed,   // the channel is broken and reports nothing more
    };

    // A descriptor that polls readable while receive() has something.
    virtual int descriptor() const = 0;
    // Takes one message, without blocking.
    virtual Received receive(TilloroUsbEvent& event, DeviceIdentity& device) = 0;

protected:
    DeviceChannel() = default;
};

class DeviceLister {
public:
    virtual ~DeviceLister() = default;
    // The whole USB devices attached now; false if they cannot be listed.
    virtual bool list(DeviceSet& devices) = 0;

protected:
    DeviceLister() = default;
};

class ChannelEventSource final : public EventSource {
public:
    // attached: the devices listed before the channel began to listen,
    // against which a later listing is compared. (Listed afterwards, the
    // listing would run beside the first events, and under umockdev's test
    // bed the tests' announcements, whose interposed /sys is not safe for
    // two threads at once.) A device that came or went in between is
    // reported by the next listing, as one that changed before the monitor
    // was ready.
    ChannelEventSource(EventSink& sink, std::unique_ptr<DeviceChannel> channel,
                       std::unique_ptr<DeviceLister> lister, DeviceSet attached);
    ~ChannelEventSource() override;

    // Makes the wake-up descriptor; false without one.
    bool open();

    void run() override;
    void wake() override;

private:
    void report(TilloroUsbEvent event, DeviceIdentity& device);
    void relist();

    EventSink& sink_;
    std::unique_ptr<DeviceChannel> channel_;
    std::unique_ptr<DeviceLister> lister_;
    int wakeFd_ = -1;  // readable once wake() was called
    DeviceSet known_;  // as the events and the last listing said
};

// The kernel's own uevents (NETLINK_KOBJECT_UEVENT, group 1), from the
// kernel only; null with the reason in problem if the socket cannot
// listen. In event_source_linux.cpp, beside udevd's channel.
std::unique_ptr<DeviceChannel> openKernelChannel(std::string& problem);

// Whether the kernel sends "bind" and "unbind" events (4.14 and later).
bool kernelSendsBind();

// One message of the kernel's uevent socket, as far as the monitor reads it.
struct KernelUevent {
    std::string action;     // ACTION=
    std::string devpath;    // DEVPATH=, below /sys
    std::string subsystem;  // SUBSYSTEM=
    std::string devtype;    // DEVTYPE=
    std::string product;    // PRODUCT=vendor/product/release (hex), USB devices only
};

// Reads a kernel uevent: "ACTION@DEVPATH", then NUL-separated KEY=VALUE
// records. False for anything else, udevd's own messages (which begin
// "libudev") among them, and for a DEVPATH that does not stay below
// /devices.
bool parseKernelUevent(const char* message, std::size_t length, KernelUevent& uevent);

// A vendor or product id of sysfs or PRODUCT= (hex, up to the end or a '/');
// -1 if value is no such id.
int parseUsbId(const char* value);

}  // namespace tilloro::hotplug
