// The hot-plug event source on Linux: a libudev monitor on the "udev" source,
// filtered to whole USB devices, polled beside an eventfd that wake() writes.
// A "bind" is an arrival, a "remove" a removal, each reported to the sink
// with the device it names; other actions ("add", "change", "unbind", ...)
// are not reported.
//
// Why "bind": a USB device's "add" comes before its interfaces, their
// drivers and their nodes (/dev/usb/lpN, /dev/ttyUSBn) exist, and before
// udev has set the nodes' permissions, so a printer opened at once on
// "add" fails, or is claimed through libusb just before usblp would have
// bound. The device's "bind" (its generic driver's) comes once its
// configuration is set and its interfaces have been probed, and udev
// delivers it after the events of those children. Kernels before 4.14
// send no "bind": there the "add" is the arrival.
#include "event_source.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <libudev.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tilloro::hotplug {

namespace {

// Whether the kernel sends "bind" and "unbind" events (4.14 and later).
bool kernelSendsBind() {
    utsname system{};
    int major = 0, minor = 0;
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2)
        return true;
    return major > 4 || (major == 4 && minor >= 14);
}

class UdevEventSource final : public EventSource {
public:
    explicit UdevEventSource(EventSink& sink)
        : sink_(sink), arrival_(kernelSendsBind() ? "bind" : "add") {}

    ~UdevEventSource() override {
        stopListening();
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    // False without a wake-up descriptor. Without udev the source still
    // opens and reports nothing.
    bool open() {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) return false;
        listen();
        return true;
    }

    void run() override {
        for (;;) {
            pollfd sources[2] = {};
            sources[0].fd = wakeFd_;
            sources[0].events = POLLIN;
            sources[1].fd = monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;  // -1: skipped
            sources[1].events = POLLIN;
            if (poll(sources, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A wake-up comes before any device event still queued.
            if (sources[0].revents != 0) return;
            if ((sources[1].revents & POLLIN) != 0) {
                receiveAndReport();
            } else if (sources[1].revents != 0) {
                stopListening();  // the udev socket failed: wait for the wake-up only
            }
        }
    }

    void wake() override {
        const std::uint64_t one = 1;
        while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    void listen() {
        context_ = udev_new();
        if (context_ == nullptr) return;
        // "udev": events after udevd has processed the device, as
        // applications see them; the kernel's own ("kernel") come before.
        monitor_ = udev_monitor_new_from_netlink(context_, "udev");
        if (monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            stopListening();
        }
    }

    void stopListening() {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (context_ != nullptr) udev_unref(context_);
        monitor_ = nullptr;
        context_ = nullptr;
    }

    // Reports the next udev event if it is an arrival or a removal.
    void receiveAndReport() {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) return;
        const char* action = udev_device_get_action(device);
        const bool added = action != nullptr && std::strcmp(action, arrival_) == 0;
        const bool removed = action != nullptr && std::strcmp(action, "remove") == 0;
        if (added || removed) {
            DeviceIdentity identity;
            identify(device, identity);
            sink_.deliver(added ? UsbDeviceArrived : UsbDeviceRemoved, &identity);
        }
        udev_device_unref(device);
    }

    // Ids and serial number from sysfs while the device is there, else
    // from the event's own properties (a removal has no sysfs left).
    static void identify(udev_device* device, DeviceIdentity& identity) {
        auto text = [](const char* value) { return value != nullptr ? value : ""; };
        auto hex = [](const char* value) {
            if (value == nullptr || *value == '\0') return -1;
            char* end = nullptr;
            const long n = std::strtol(value, &end, 16);
            return (*end == '\0' || *end == '/') && n >= 0 && n <= 0xFFFF ? static_cast<int>(n) : -1;
        };
        identity.path = text(udev_device_get_syspath(device));
        identity.vendorId = hex(udev_device_get_sysattr_value(device, "idVendor"));
        identity.productId = hex(udev_device_get_sysattr_value(device, "idProduct"));
        if (identity.vendorId < 0 || identity.productId < 0) {
            // PRODUCT=vendor/product/release, in hex without leading zeros.
            const char* product = udev_device_get_property_value(device, "PRODUCT");
            if (product != nullptr) {
                identity.vendorId = hex(product);
                const char* slash = std::strchr(product, '/');
                identity.productId = slash != nullptr ? hex(slash + 1) : -1;
            }
        }
        identity.serialNumber = text(udev_device_get_sysattr_value(device, "serial"));
        if (identity.serialNumber.empty())
            identity.serialNumber = text(udev_device_get_property_value(device, "ID_SERIAL_SHORT"));
    }

    EventSink& sink_;
    const char* const arrival_;  // the action that reports an arrival
    int wakeFd_ = -1;  // readable once wake() was called
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;  // null when not listening
};

}  // namespace

std::unique_ptr<EventSource> openEventSource(TilloroUsbHotplugPrivate&, EventSink& sink) {
    std::unique_ptr<UdevEventSource> source(new (std::nothrow) UdevEventSource(sink));
    if (!source || !source->open()) return nullptr;
    return source;
}

}  // namespace tilloro::hotplug
