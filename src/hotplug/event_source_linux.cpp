// The hot-plug event source on Linux: a channel of USB device events polled
// beside an eventfd that wake() writes (device_channel.h).
//
// Where the events come from
//   - Where udevd runs (it has made /run/udev/control): a libudev monitor on
//     the "udev" source, whose events come once udevd has processed the
//     device (its nodes exist with their permissions).
//   - Where it does not (a container, a minimal system): the kernel's own
//     uevents (NETLINK_KOBJECT_UEVENT, group 1), read here. libudev would
//     silently listen to nothing there.
//   If neither opens, one line on the standard error says why, and the
//   monitor reports nothing.
//
// A "bind" is an arrival, a "remove" a removal, each reported with the
// device it names; other actions ("add", "change", "unbind", ...) are not
// reported. Why "bind": a USB device's "add" comes before its interfaces,
// their drivers and their nodes (/dev/usb/lpN, /dev/ttyUSBn) exist, and
// before udev has set the nodes' permissions, so a printer opened at once
// on "add" fails, or is claimed through libusb just before usblp would have
// bound. The device's "bind" (its generic driver's) comes once its
// configuration is set and its interfaces have been probed, and udev
// delivers it after the events of those children. Kernels before 4.14 send
// no "bind": there the "add" is the arrival.
//
// Both channels read the devices' ids and serial numbers from sysfs through
// libudev, which needs no udevd for it, and both list the devices through
// it after a lost burst.
#include "device_channel.h"

#include <errno.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libudev.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace tilloro::hotplug {

namespace {

// Ids and serial number from sysfs while the device is there, else from the
// event's own properties (a removal has no sysfs left).
void identify(udev_device* device, DeviceIdentity& identity) {
    auto text = [](const char* value) { return value != nullptr ? value : ""; };
    identity.path = text(udev_device_get_syspath(device));
    identity.vendorId = parseUsbId(udev_device_get_sysattr_value(device, "idVendor"));
    identity.productId = parseUsbId(udev_device_get_sysattr_value(device, "idProduct"));
    if (identity.vendorId < 0 || identity.productId < 0) {
        // PRODUCT=vendor/product/release, in hex without leading zeros.
        const char* product = udev_device_get_property_value(device, "PRODUCT");
        if (product != nullptr) {
            identity.vendorId = parseUsbId(product);
            const char* slash = std::strchr(product, '/');
            identity.productId = slash != nullptr ? parseUsbId(slash + 1) : -1;
        }
    }
    identity.serialNumber = text(udev_device_get_sysattr_value(device, "serial"));
    if (identity.serialNumber.empty())
        identity.serialNumber = text(udev_device_get_property_value(device, "ID_SERIAL_SHORT"));
}

// A libudev context, released with its owner.
struct UdevContext {
    UdevContext() : handle(udev_new()) {}
    ~UdevContext() {
        if (handle != nullptr) udev_unref(handle);
    }
    UdevContext(const UdevContext&) = delete;
    UdevContext& operator=(const UdevContext&) = delete;
    udev* const handle;
};

// The whole USB devices in sysfs, through libudev's enumeration.
class SysfsLister final : public DeviceLister {
public:
    bool list(DeviceSet& devices) override {
        devices.clear();
        if (context_.handle == nullptr) return false;
        udev_enumerate* enumerate = udev_enumerate_new(context_.handle);
        if (enumerate == nullptr) return false;
        const bool scanned = udev_enumerate_add_match_subsystem(enumerate, "usb") >= 0 &&
                             udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device") >= 0 &&
                             udev_enumerate_scan_devices(enumerate) >= 0;
        if (scanned) {
            for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry != nullptr;
                 entry = udev_list_entry_get_next(entry)) {
                udev_device* device = udev_device_new_from_syspath(context_.handle, udev_list_entry_get_name(entry));
                if (device == nullptr) continue;
                DeviceIdentity identity;
                identify(device, identity);
                devices[identity.path] = identity;
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumerate);
        return scanned;
    }

private:
    UdevContext context_;
};

// udevd's events, through a libudev monitor.
class UdevChannel final : public DeviceChannel {
public:
    UdevChannel() : arrival_(kernelSendsBind() ? "bind" : "add") {}
    ~UdevChannel() override {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    }

    // Empty on success, else why not.
    std::string open() {
        if (context_.handle == nullptr) return "libudev cannot start";
        // "udev": events after udevd has processed the device, as
        // applications see them; the kernel's own ("kernel") come before.
        monitor_ = udev_monitor_new_from_netlink(context_.handle, "udev");
        if (monitor_ == nullptr) return "libudev cannot make a monitor";
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0)
            return "libudev's monitor cannot listen";
        return {};
    }

    int descriptor() const override { return udev_monitor_get_fd(monitor_); }

    Received receive(TilloroUsbEvent& event, DeviceIdentity& identity) override {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) {
            if (errno == ENOBUFS) return Received::Lost;
            return errno == EAGAIN || errno == EINTR || errno == 0 ? Received::Nothing : Received::Failed;
        }
        const char* action = udev_device_get_action(device);
        const bool added = action != nullptr && std::strcmp(action, arrival_) == 0;
        const bool removed = action != nullptr && std::strcmp(action, "remove") == 0;
        if (added || removed) {
            identify(device, identity);
            event = added ? UsbDeviceArrived : UsbDeviceRemoved;
        }
        udev_device_unref(device);
        return added || removed ? Received::Event : Received::Nothing;
    }

private:
    const char* const arrival_;  // the action that reports an arrival
    UdevContext context_;
    udev_monitor* monitor_ = nullptr;
};

// The kernel's uevents, from its netlink socket.
class KernelChannel final : public DeviceChannel {
public:
    KernelChannel() : arrival_(kernelSendsBind() ? "bind" : "add") {}
    ~KernelChannel() override {
        if (socket_ >= 0) close(socket_);
    }

    // Empty on success, else why not.
    std::string open() {
        socket_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (socket_ < 0) return std::string("no kernel uevent socket: ") + std::strerror(errno);
        // Room for a burst (a hub of devices plugged in at once); beyond
        // it the receive says ENOBUFS and the devices are listed again.
        // The forced size needs CAP_NET_ADMIN; the plain one is capped.
        const int room = 1024 * 1024;
        if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) < 0)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;  // the kernel's broadcasts
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            return std::string("the kernel uevent socket cannot listen: ") + std::strerror(errno);
        return {};
    }

    int descriptor() const override { return socket_; }

    Received receive(TilloroUsbEvent& event, DeviceIdentity& identity) override {
        char message[8192];
        sockaddr_nl sender{};
        iovec part{message, sizeof message};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t length = recvmsg(socket_, &header, 0);
        if (length < 0) {
            if (errno == ENOBUFS) return Received::Lost;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Received::Nothing
                                                                             : Received::Failed;
        }
        // Only the kernel's own (port 0): any process may send to this
        // socket's port, none may send as the kernel.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) return Received::Nothing;

        KernelUevent uevent;
        if (!parseKernelUevent(message, static_cast<std::size_t>(length), uevent) ||
            uevent.subsystem != "usb" || uevent.devtype != "usb_device")
            return Received::Nothing;
        const bool added = uevent.action == arrival_;
        if (!added && uevent.action != "remove") return Received::Nothing;

        identity = DeviceIdentity{};
        identity.path = "/sys" + uevent.devpath;
        if (added && context_.handle != nullptr) {
            if (udev_device* device = udev_device_new_from_syspath(context_.handle, identity.path.c_str())) {
                identify(device, identity);
                udev_device_unref(device);
            }
        }
        if ((identity.vendorId < 0 || identity.productId < 0) && !uevent.product.empty()) {
            identity.vendorId = parseUsbId(uevent.product.c_str());
            const std::size_t slash = uevent.product.find('/');
            identity.productId =
                slash != std::string::npos ? parseUsbId(uevent.product.c_str() + slash + 1) : -1;
        }
        event = added ? UsbDeviceArrived : UsbDeviceRemoved;
        return Received::Event;
    }

private:
    const char* const arrival_;  // the action that reports an arrival
    UdevContext context_;        // reads sysfs; needs no udevd
    int socket_ = -1;
};

// Whether udevd's events reach the monitor: udevd runs where it has made
// its control socket. libudev alone cannot tell: it listens wherever /dev
// is a devtmpfs, which many containers without udevd have. A monitor
// socket that is not netlink at all has been put there by whoever
// interposes it (umockdev's test bed), and that one sends udevd's events.
bool udevdServes(const UdevChannel& channel) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(channel.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.ss_family != AF_NETLINK)
        return true;
    return access("/run/udev/control", F_OK) == 0;
}

// udevd's events where they come, else the kernel's; null with the reason
// in problem if neither opens.
std::unique_ptr<DeviceChannel> openChannel(std::string& problem) {
    std::unique_ptr<UdevChannel> udev(new (std::nothrow) UdevChannel);
    if (udev && udev->open().empty() && udevdServes(*udev)) return udev;
    udev.reset();
    return openKernelChannel(problem);
}

}  // namespace

std::unique_ptr<DeviceChannel> openKernelChannel(std::string& problem) {
    std::unique_ptr<KernelChannel> kernel(new (std::nothrow) KernelChannel);
    if (!kernel) {
        problem = "out of memory";
        return nullptr;
    }
    problem = kernel->open();
    if (!problem.empty()) return nullptr;
    return kernel;
}

std::unique_ptr<EventSource> openEventSource(TilloroUsbHotplugPrivate&, EventSink& sink) {
    std::unique_ptr<DeviceLister> lister(new (std::nothrow) SysfsLister);
    if (!lister) return nullptr;
    DeviceSet attached;
    lister->list(attached);  // empty if sysfs cannot be listed

    std::string problem;
    std::unique_ptr<DeviceChannel> channel = openChannel(problem);
    if (!channel) {
        // The monitor runs and can be stopped as usual; it says once why
        // it will report nothing.
        std::fprintf(stderr, "TilloroEx: the USB hot-plug monitor has no source of events (%s)\n",
                     problem.c_str());
    }
    std::unique_ptr<ChannelEventSource> source(new (std::nothrow) ChannelEventSource(
        sink, std::move(channel), std::move(lister), std::move(attached)));
    if (!source || !source->open()) return nullptr;
    return source;
}

}  // namespace tilloro::hotplug
