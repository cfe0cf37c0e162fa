// The Linux hot-plug source over a channel of device events (device_channel.h).
#include "device_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tilloro::hotplug {

ChannelEventSource::ChannelEventSource(EventSink& sink, std::unique_ptr<DeviceChannel> channel,
                                       std::unique_ptr<DeviceLister> lister, DeviceSet attached)
    : sink_(sink), channel_(std::move(channel)), lister_(std::move(lister)), known_(std::move(attached)) {}

ChannelEventSource::~ChannelEventSource() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool ChannelEventSource::open() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd_ >= 0;
}

void ChannelEventSource::run() {
    for (;;) {
        pollfd sources[2] = {};
        sources[0].fd = wakeFd_;
        sources[0].events = POLLIN;
        sources[1].fd = channel_ ? channel_->descriptor() : -1;  // -1: skipped
        sources[1].events = POLLIN;
        if (poll(sources, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake-up comes before any device event still queued.
        if (sources[0].revents != 0) return;
        if (sources[1].revents == 0) continue;
        if ((sources[1].revents & POLLIN) == 0) {
            channel_.reset();  // the socket failed: wait for the wake-up only
            continue;
        }
        TilloroUsbEvent event = UsbDeviceArrived;
        DeviceIdentity device;
        switch (channel_->receive(event, device)) {
            case DeviceChannel::Received::Event:
                report(event, device);
                break;
            case DeviceChannel::Received::Lost:
                relist();
                break;
            case DeviceChannel::Received::Failed:
                channel_.reset();
                break;
            case DeviceChannel::Received::Nothing:
                break;
        }
    }
}

void ChannelEventSource::wake() {
    const std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ChannelEventSource::report(TilloroUsbEvent event, DeviceIdentity& device) {
    if (event == UsbDeviceArrived) {
        known_[device.path] = device;
    } else {
        // A removal has no sysfs left to read: what the arrival or the
        // listing said fills in what the event does not.
        const auto found = known_.find(device.path);
        if (found != known_.end()) {
            const DeviceIdentity& was = found->second;
            if (device.vendorId < 0 || device.productId < 0) {
                device.vendorId = was.vendorId;
                device.productId = was.productId;
            }
            if (device.serialNumber.empty()) device.serialNumber = was.serialNumber;
            known_.erase(found);
        }
    }
    sink_.deliver(event, &device);
}

void ChannelEventSource::relist() {
    DeviceSet now;
    if (!lister_->list(now)) return;  // nothing to compare: keep what was known
    for (const auto& [path, device] : known_)
        if (now.count(path) == 0) sink_.deliver(UsbDeviceRemoved, &device);
    for (const auto& [path, device] : now)
        if (known_.count(path) == 0) sink_.deliver(UsbDeviceArrived, &device);
    known_ = std::move(now);
}

bool kernelSendsBind() {
    utsname system{};
    int major = 0, minor = 0;
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2)
        return true;
    return major > 4 || (major == 4 && minor >= 14);
}

int parseUsbId(const char* value) {
    if (value == nullptr || *value == '\0') return -1;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 16);
    return end != value && (*end == '\0' || *end == '/') && n >= 0 && n <= 0xFFFF
               ? static_cast<int>(n)
               : -1;
}

bool parseKernelUevent(const char* message, std::size_t length, KernelUevent& uevent) {
    uevent = KernelUevent{};
    // The records, each up to its NUL (the last one may lack it).
    const char* const end = message + length;
    const char* record = message;
    auto next = [&](std::string& text) {
        const void* nul = std::memchr(record, '\0', static_cast<std::size_t>(end - record));
        const char* stop = nul != nullptr ? static_cast<const char*>(nul) : end;
        text.assign(record, stop);
        record = stop < end ? stop + 1 : end;
    };

    std::string header;
    next(header);
    const std::size_t at = header.find('@');
    if (at == std::string::npos || at == 0 || header.compare(0, 7, "libudev") == 0) return false;

    std::string devpathInHeader = header.substr(at + 1);
    while (record < end) {
        std::string field;
        next(field);
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = field.substr(0, equals);
        std::string value = field.substr(equals + 1);
        if (key == "ACTION")
            uevent.action = std::move(value);
        else if (key == "DEVPATH")
            uevent.devpath = std::move(value);
        else if (key == "SUBSYSTEM")
            uevent.subsystem = std::move(value);
        else if (key == "DEVTYPE")
            uevent.devtype = std::move(value);
        else if (key == "PRODUCT")
            uevent.product = std::move(value);
    }
    if (uevent.action.empty()) uevent.action = header.substr(0, at);
    if (uevent.devpath.empty()) uevent.devpath = std::move(devpathInHeader);
    // A path the monitor reads sysfs at: below /devices, with no step up.
    const std::string& path = uevent.devpath;
    if (path.compare(0, 9, "/devices/") != 0 || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        return false;
    return !uevent.subsystem.empty();
}

}  // namespace tilloro::hotplug
