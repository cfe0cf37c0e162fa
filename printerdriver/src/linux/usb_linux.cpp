// The USB back end on Linux: finds printers with libudev (by ids and serial
// number), opens each through the kernel printer driver's node when there
// is one and through libusb otherwise, and lets every handle onto one
// device share a single open. When no printer fits, the reason says what
// was found instead. It also lists the printers for "ListDevices".
// libudev and libusb are loaded on the first USB open or list
// (usb_libraries.h); without libudev there are no USB printers.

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
#include "device_list.h"
#include "last_error.h"
#include "printer_description.h"
#include "usb_device.h"
#include "usb_libraries.h"
#include "usb_node_device.h"

namespace tilloro::driver {
namespace usb {
namespace {

// ---- libudev, with ownership ------------------------------------------------

// Only called once udevLibrary() has loaded: openPrinter() and
// listUsbPrinters() check it before anything else.
const UdevLibrary& libudev() { return *udevLibrary(); }

struct UdevDeleter {
    void operator()(udev* p) const { libudev().udev_unref(p); }
    void operator()(udev_enumerate* p) const { libudev().udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { libudev().udev_device_unref(p); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;

// The syspaths a configured enumeration found, in its (sorted) order.
std::vector<std::string> scan(udev_enumerate* enumerate) {
    std::vector<std::string> paths;
    if (libudev().udev_enumerate_scan_devices(enumerate) < 0) return paths;
    for (udev_list_entry* entry = libudev().udev_enumerate_get_list_entry(enumerate); entry;
         entry = libudev().udev_list_entry_get_next(entry)) {
        paths.emplace_back(libudev().udev_list_entry_get_name(entry));
    }
    return paths;
}

std::string textAttribute(udev_device* device, const char* name) {
    const char* text = libudev().udev_device_get_sysattr_value(device, name);
    return text ? text : "";
}

int numberAttribute(udev_device* device, const char* name, int base) {
    const char* text = libudev().udev_device_get_sysattr_value(device, name);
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
    std::string port;  // the device's name in sysfs, its place on the bus ("1-1.2")
    int busNumber = -1;
    int deviceAddress = -1;
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;  // udev's "serial" attribute, "" when the device has none
    PrinterInterface printer;
    std::string lpNode;  // the kernel printer driver's node for that interface, if any
};

// The /dev/usb/lpN node the kernel printer driver made for interface number
// interfaceNumber of device, or "" when it has not bound that interface.
std::string lpNodeOf(udev* context, udev_device* device, int interfaceNumber) {
    UdevEnumerate children(libudev().udev_enumerate_new(context));
    if (!children) return {};
    libudev().udev_enumerate_add_match_parent(children.get(), device);
    libudev().udev_enumerate_add_match_subsystem(children.get(), "usbmisc");
    for (const std::string& path : scan(children.get())) {
        UdevDevice child(libudev().udev_device_new_from_syspath(context, path.c_str()));
        if (!child) continue;
        const char* name = libudev().udev_device_get_sysname(child.get());
        const char* node = libudev().udev_device_get_devnode(child.get());
        if (!name || std::string(name).rfind("lp", 0) != 0 || !node) continue;
        // The parent is owned by the child.
        udev_device* owner = libudev().udev_device_get_parent_with_subsystem_devtype(
            child.get(), "usb", "usb_interface");
        if (owner && numberAttribute(owner, "bInterfaceNumber", 16) == interfaceNumber) return node;
    }
    return {};
}

// Which device to open: the one with these ids ((-1, -1): any printer)
// and, unless they are "", that serial number at that port; printing on
// the printer-class interface, or on interface interfaceNumber.
struct Wanted {
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;
    std::string port;
    int interfaceNumber = -1;

    bool anyIds() const { return vendorId < 0; }
};

// What a search saw on the way, for the reason when nothing fitted.
struct Seen {
    int withIds = 0;                         // devices with the wanted ids
    int printers = 0;                        // ... that are printers
    std::vector<std::string> serialNumbers;  // of those printers
    std::vector<std::string> ports;          // ... and their ports
};

// The device at syspath as a printer candidate, or nothing when it is not
// the wanted device or has no usable printer interface.
std::optional<Candidate> inspect(udev* context, const std::string& syspath, const Wanted& wanted,
                                 Seen& seen, UdevDevice* keep = nullptr) {
    UdevDevice device(libudev().udev_device_new_from_syspath(context, syspath.c_str()));
    if (!device) return std::nullopt;
    Candidate c;
    c.syspath = syspath;
    c.vendorId = numberAttribute(device.get(), "idVendor", 16);
    c.productId = numberAttribute(device.get(), "idProduct", 16);
    if (!wanted.anyIds() && (c.vendorId != wanted.vendorId || c.productId != wanted.productId)) {
        return std::nullopt;
    }
    ++seen.withIds;
    c.busNumber = numberAttribute(device.get(), "busnum", 10);
    c.deviceAddress = numberAttribute(device.get(), "devnum", 10);
    const char* sysname = libudev().udev_device_get_sysname(device.get());
    c.port = sysname ? sysname : "";

    const std::vector<uint8_t> block = descriptorBlock(syspath);
    const int active = numberAttribute(device.get(), "bConfigurationValue", 10);
    const auto settings = parseInterfaces(block.data(), block.size(), active);
    auto printer = wanted.interfaceNumber >= 0 ? namedInterface(settings, wanted.interfaceNumber)
                                               : choosePrinterInterface(settings);
    if (!printer) return std::nullopt;
    ++seen.printers;
    c.serialNumber = textAttribute(device.get(), "serial");
    seen.serialNumbers.push_back(c.serialNumber);
    seen.ports.push_back(c.port);
    if (!wanted.serialNumber.empty() && c.serialNumber != wanted.serialNumber) return std::nullopt;
    if (!wanted.port.empty() && c.port != wanted.port) return std::nullopt;
    c.printer = *printer;
    c.lpNode = lpNodeOf(context, device.get(), printer->number);
    if (keep) *keep = std::move(device);
    return c;
}

// Calls found(candidate, device) for every wanted printer in udev's order
// (sorted by sysfs path) until it returns true. False when libudev itself
// failed.
template <class Found>
bool forEachPrinter(const Wanted& wanted, Seen& seen, Found found) {
    Udev context(libudev().udev_new());
    if (!context) return false;
    UdevEnumerate devices(libudev().udev_enumerate_new(context.get()));
    if (!devices) return false;
    libudev().udev_enumerate_add_match_subsystem(devices.get(), "usb");
    libudev().udev_enumerate_add_match_property(devices.get(), "DEVTYPE", "usb_device");
    for (const std::string& syspath : scan(devices.get())) {
        UdevDevice device;
        if (auto candidate = inspect(context.get(), syspath, wanted, seen, &device)) {
            if (found(*candidate, device.get())) break;
        }
    }
    return true;
}

// ---- Names and reasons ----------------------------------------------------------

// How reasons name the chosen printer: by its ids, and by its serial
// number when it was chosen by one.
UsbLabel labelOf(const Candidate& c, const Wanted& wanted) {
    UsbLabel label;
    label.name = usbIds(c.vendorId, c.productId);
    if (!wanted.serialNumber.empty()) {
        label.name += " (serial number " + oneLine(c.serialNumber) + ")";
    }
    if (!wanted.port.empty()) label.name += " at port " + c.port;
    label.address =
        usbAddress(c.vendorId, c.productId, wanted.serialNumber, wanted.port, wanted.interfaceNumber);
    return label;
}

void recordNotFound(const Wanted& wanted, const Seen& seen) {
    const std::string ids =
        wanted.anyIds() ? std::string() : usbIds(wanted.vendorId, wanted.productId);
    std::string message;
    if (!wanted.anyIds() && seen.withIds > 0 && seen.printers == 0 && wanted.interfaceNumber >= 0) {
        message = "the USB device " + ids + " is attached but has no interface " +
                  std::to_string(wanted.interfaceNumber) + " with a bulk output endpoint";
    } else if (!wanted.anyIds() && seen.withIds > 0 && seen.printers == 0) {
        message = "the USB device " + ids + " is attached but is no printer (it has no printer "
                  "interface with a bulk output endpoint; a printer in a vendor-specific mode is "
                  "opened by naming its interface: usb://" + ids + "?interface=N)";
    } else if (!wanted.port.empty() && wanted.serialNumber.empty()) {
        std::string ports;
        for (const std::string& p : seen.ports) ports += (ports.empty() ? "" : ", ") + p;
        message = "no USB printer " + ids + " is attached at port " + wanted.port +
                  " (attached at: " + ports + ")";
    } else if (wanted.serialNumber.empty() || seen.printers == 0) {
        message = address::usbNotAttachedReason(ids, true);
    } else {
        message = address::usbSerialNotAttachedReason(ids, wanted.serialNumber, seen.serialNumbers);
    }
    setLastError(TL_ERROR_NOT_FOUND, oneLine(message));
}

std::string usbfsPath(const Candidate& c) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", c.busNumber & 0xFFF,
                  c.deviceAddress & 0xFFF);
    return path;
}

void recordLibusbFailure(const Candidate& c, const UsbLabel& label, OpenFailure failure) {
    const std::string what = "USB printer " + label.name;
    const std::string node = usbfsPath(c);
    switch (failure) {
    case OpenFailure::Access: recordOpenFailure(what, node.c_str(), EACCES); break;
    case OpenFailure::Busy:
        setLastError(TL_ERROR_BUSY, "the " + what + " is in use by another program (it has "
                                    "claimed the printer interface)");
        break;
    case OpenFailure::NoDevice:
        setLastError(TL_ERROR_DISCONNECTED, "the " + what + " was unplugged");
        break;
    case OpenFailure::OutOfMemory:
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening the " + what);
        break;
    default:
        setLastError(TL_ERROR_IO, "cannot open the " + what + " through " + node);
        break;
    }
}

// ---- Open devices, shared by handle -------------------------------------------

// One registry entry per physical device: its sysfs path and its address on
// the bus, which a device plugged in again at the same port does not keep.
std::string keyOf(const Candidate& c) {
    return c.syspath + '#' + std::to_string(c.busNumber) + ':' + std::to_string(c.deviceAddress);
}

std::mutex registryMutex;  // held across a whole open, so one device is opened once
OpenDevices& registry() {
    static OpenDevices devices;
    return devices;
}

std::shared_ptr<UsbDevice> openDevice(const Candidate& c, const Wanted& wanted, int timeoutMs) {
    const UsbLabel label = labelOf(c, wanted);
    if (!c.lpNode.empty()) return NodeDevice::open(c.lpNode.c_str(), timeoutMs, label);
    if (c.busNumber < 0 || c.deviceAddress < 0) {
        setLastError(TL_ERROR_IO, "the USB printer " + label.name + " has no bus address");
        return nullptr;
    }
    std::string unavailable;
    if (!libusbLibrary(&unavailable)) {
        setLastError(TL_ERROR_NOT_SUPPORTED, "cannot open the USB printer " + label.name +
                                                 " (no kernel printer driver is bound to it): " +
                                                 unavailable);
        return nullptr;
    }
    OpenFailure failure = OpenFailure::None;
    auto transfer = openLibusbTransfer(c.busNumber, c.deviceAddress, c.printer, failure);
    if (!transfer) {
        recordLibusbFailure(c, label, failure);
        return nullptr;
    }
    return std::make_shared<BulkDevice>(std::move(transfer), c.printer, timeoutMs, label);
}

PortPtr openPrinter(const Wanted& wanted, int timeoutMs) {
    std::string unavailable;
    if (!udevLibrary(&unavailable)) {
        setLastError(TL_ERROR_NOT_SUPPORTED, "cannot look for USB printers: " + unavailable);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    std::optional<Candidate> candidate;
    Seen seen;
    if (!forEachPrinter(wanted, seen, [&](const Candidate& c, udev_device*) {
            candidate = c;
            return true;
        })) {
        setLastError(TL_ERROR_IO, "cannot look for USB printers: libudev failed");
        return nullptr;
    }
    if (!candidate) {
        recordNotFound(wanted, seen);
        return nullptr;
    }
    return registry().share(keyOf(*candidate), [&] {
        return openDevice(*candidate, wanted, timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs);
    });
}

}  // namespace
}  // namespace usb

PortPtr openUsb(const UsbChoice& choice) {
    usb::Wanted wanted;
    if (choice.vendorId >= 0 || choice.productId >= 0) {
        wanted.vendorId = choice.vendorId;
        wanted.productId = choice.productId;
    }
    wanted.serialNumber = choice.serialNumber;
    wanted.port = choice.port;
    wanted.interfaceNumber = choice.interfaceNumber;
    return usb::openPrinter(wanted, choice.timeoutMs);
}

std::vector<DeviceEntry> listUsbPrinters() {
    std::vector<DeviceEntry> entries;
    if (!udevLibrary()) return entries;  // without libudev there are no USB printers to list
    usb::Seen seen;
    std::vector<std::string> ports;
    usb::forEachPrinter(usb::Wanted{}, seen, [&](const usb::Candidate& c, udev_device* device) {
        DeviceEntry e = usbEntry(c.vendorId, c.productId, c.serialNumber);
        e.manufacturer = usb::textAttribute(device, "manufacturer");
        e.product = usb::textAttribute(device, "product");
        e.path = c.lpNode.empty() ? c.syspath : c.lpNode;
        entries.push_back(std::move(e));
        ports.push_back(c.port);
        return false;
    });
    // Printers that ids and serial number cannot tell apart (no serial
    // number, or one serial string shared by a whole model) are named by
    // their port as well: otherwise only the first could be opened.
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = 0; j < entries.size(); ++j) {
            if (i == j || entries[i].address != usbEntry(entries[j].vendorId, entries[j].productId,
                                                         entries[j].serialNumber).address)
                continue;
            entries[i].address = usbAddress(entries[i].vendorId, entries[i].productId,
                                            entries[i].serialNumber, ports[i]);
            break;
        }
    }
    return entries;
}

}  // namespace tilloro::driver
