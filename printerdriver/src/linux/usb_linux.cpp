// The USB back end on Linux: finds printers with libudev, opens each through
// the kernel printer driver's node when there is one and through libusb
// otherwise, and lets every handle onto one device share a single open.
#include <libudev.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backends.h"
#include "deadline.h"
#include "usb_device.h"
#include "usb_node_device.h"

namespace tilloro::driver {
namespace usb {
namespace {

// ---- libudev, with ownership ------------------------------------------------

struct UdevDeleter {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;

// The syspaths a configured enumeration found, in its (sorted) order.
std::vector<std::string> scan(udev_enumerate* enumerate) {
    std::vector<std::string> paths;
    if (udev_enumerate_scan_devices(enumerate) < 0) return paths;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        paths.emplace_back(udev_list_entry_get_name(entry));
    }
    return paths;
}

int numberAttribute(udev_device* device, const char* name, int base) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (!text || !*text) return -1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, base);
    if (end == text || value < 0 || value > 0xFFFF) return -1;
    return static_cast<int>(value);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The raw descriptor block of the device at syspath, read through its sysfs
// file (it is binary, so not a udev attribute); empty when it cannot be read.
// The file is closed also when growing the block throws.
std::vector<uint8_t> descriptorBlock(const std::string& syspath) {
    constexpr size_t kMaxBlockSize = 65536;
    std::vector<uint8_t> block;
    const std::string path = syspath + "/descriptors";
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return block;
    uint8_t buffer[4096];
    size_t n;
    while (block.size() < kMaxBlockSize &&
           (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        block.insert(block.end(), buffer, buffer + n);
    }
    return block;
}

// ---- What a USB device offers ------------------------------------------------

struct Candidate {
    std::string syspath;
    int busNumber = -1;
    int deviceAddress = -1;
    int vendorId = -1;
    int productId = -1;
    PrinterInterface printer;
    std::string lpNode;  // the kernel printer driver's node for that interface, if any
};

// The /dev/usb/lpN node the kernel printer driver made for interface number
// interfaceNumber of device, or "" when it has not bound that interface.
std::string lpNodeOf(udev* context, udev_device* device, int interfaceNumber) {
    UdevEnumerate children(udev_enumerate_new(context));
    if (!children) return {};
    udev_enumerate_add_match_parent(children.get(), device);
    udev_enumerate_add_match_subsystem(children.get(), "usbmisc");
    for (const std::string& path : scan(children.get())) {
        UdevDevice child(udev_device_new_from_syspath(context, path.c_str()));
        if (!child) continue;
        const char* name = udev_device_get_sysname(child.get());
        const char* node = udev_device_get_devnode(child.get());
        if (!name || std::string(name).rfind("lp", 0) != 0 || !node) continue;
        // The parent is owned by the child.
        udev_device* owner =
            udev_device_get_parent_with_subsystem_devtype(child.get(), "usb", "usb_interface");
        if (owner && numberAttribute(owner, "bInterfaceNumber", 16) == interfaceNumber) return node;
    }
    return {};
}

// Which device to open: the one with these ids, or (-1, -1) any printer.
struct Wanted {
    int vendorId = -1;
    int productId = -1;
};

// The device at syspath as a printer candidate, or nothing when it is not
// the wanted device or has no usable printer interface.
std::optional<Candidate> inspect(udev* context, const std::string& syspath, const Wanted& wanted) {
    UdevDevice device(udev_device_new_from_syspath(context, syspath.c_str()));
    if (!device) return std::nullopt;
    Candidate c;
    c.syspath = syspath;
    c.vendorId = numberAttribute(device.get(), "idVendor", 16);
    c.productId = numberAttribute(device.get(), "idProduct", 16);
    if (wanted.vendorId >= 0 &&
        (c.vendorId != wanted.vendorId || c.productId != wanted.productId)) {
        return std::nullopt;
    }
    c.busNumber = numberAttribute(device.get(), "busnum", 10);
    c.deviceAddress = numberAttribute(device.get(), "devnum", 10);

    const std::vector<uint8_t> block = descriptorBlock(syspath);
    const int active = numberAttribute(device.get(), "bConfigurationValue", 10);
    auto printer = choosePrinterInterface(parseInterfaces(block.data(), block.size(), active));
    if (!printer) return std::nullopt;
    c.printer = *printer;
    c.lpNode = lpNodeOf(context, device.get(), printer->number);
    return c;
}

// The first wanted printer in udev's order (sorted by sysfs path).
std::optional<Candidate> findPrinter(const Wanted& wanted) {
    Udev context(udev_new());
    if (!context) return std::nullopt;
    UdevEnumerate devices(udev_enumerate_new(context.get()));
    if (!devices) return std::nullopt;
    udev_enumerate_add_match_subsystem(devices.get(), "usb");
    udev_enumerate_add_match_property(devices.get(), "DEVTYPE", "usb_device");
    for (const std::string& syspath : scan(devices.get())) {
        if (auto candidate = inspect(context.get(), syspath, wanted)) return candidate;
    }
    return std::nullopt;
}

// ---- Open devices, shared by handle -------------------------------------------

// One registry entry per physical device: its sysfs path and its address on
// the bus, which a device plugged in again at the same port does not keep.
std::string keyOf(const Candidate& c) {
    return c.syspath + '#' + std::to_string(c.busNumber) + ':' + std::to_string(c.deviceAddress);
}

std::mutex registryMutex;  // held across a whole open, so one device is opened once
std::map<std::string, std::weak_ptr<UsbDevice>>& registry() {
    static std::map<std::string, std::weak_ptr<UsbDevice>> devices;
    return devices;
}

std::shared_ptr<UsbDevice> openDevice(const Candidate& c) {
    const int timeoutMs = kDefaultIoTimeoutMs;
    if (!c.lpNode.empty()) return NodeDevice::open(c.lpNode.c_str(), timeoutMs);
    if (c.busNumber < 0 || c.deviceAddress < 0) return nullptr;
    auto transfer = openLibusbTransfer(c.busNumber, c.deviceAddress, c.printer);
    if (!transfer) return nullptr;
    return std::make_shared<BulkDevice>(std::move(transfer), c.printer, timeoutMs);
}

PortPtr openPrinter(const Wanted& wanted) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto candidate = findPrinter(wanted);
    if (!candidate) return nullptr;
    auto& devices = registry();
    for (auto it = devices.begin(); it != devices.end();) {  // forget closed devices
        it = it->second.expired() ? devices.erase(it) : std::next(it);
    }
    const std::string key = keyOf(*candidate);
    std::shared_ptr<UsbDevice> device = devices[key].lock();
    if (!device || device->gone()) {
        device = openDevice(*candidate);
        if (!device) return nullptr;
        devices[key] = device;
    }
    return device;  // every handle onto the device shares this one object
}

}  // namespace
}  // namespace usb

PortPtr openUsbById(int vendorId, int productId) {
    return usb::openPrinter(usb::Wanted{vendorId, productId});
}

PortPtr openFirstUsbPrinter() { return usb::openPrinter(usb::Wanted{}); }

}  // namespace tilloro::driver
