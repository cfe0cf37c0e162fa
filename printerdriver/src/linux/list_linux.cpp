// The serial ports and parallel printer devices of the device list on
// Linux, found through /sys and /dev directly, so that a build without USB
// (no libudev) lists them too. A USB serial port's address names it by its
// /dev/serial/by-id link where udev made one.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_list.h"

namespace tilloro::driver {
namespace {

constexpr char kSysTty[] = "/sys/class/tty";

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The names in directory path that begin with prefix, sorted.
std::vector<std::string> namesIn(const std::string& path, const std::string& prefix) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name);
        }
    }
    // ttyS2 before ttyS10: by length, then by text.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Whether the link (or file) itself is there, whatever it points to.
bool linkExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool isCharacterDevice(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The first line of a sysfs attribute file, "" when it cannot be read.
std::string attribute(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) return std::string();
    char text[256] = {};
    if (!std::fgets(text, sizeof text, file.get())) return std::string();
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

int hexAttribute(const std::string& path) {
    const std::string text = attribute(path);
    if (text.empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return end != text.c_str() && value >= 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

// A tty backed by hardware has a device with a driver. A ttyS of the 8250
// driver exists for every possible port; one the kernel found no UART for
// has port type 0 ("unknown").
bool isHardwarePort(const std::string& name) {
    const std::string sys = std::string(kSysTty) + "/" + name;
    if (!linkExists(sys + "/device/driver")) return false;
    if (name.compare(0, 4, "ttyS") == 0 && attribute(sys + "/type") == "0") return false;
    return true;
}

// The ids and strings of the USB device a USB serial adapter's tty hangs
// off, found by walking up its sysfs device path to a directory with an
// idVendor.
void addUsbParent(const std::string& name, DeviceEntry& e) {
    char resolved[PATH_MAX];
    const std::string link = std::string(kSysTty) + "/" + name + "/device";
    if (!realpath(link.c_str(), resolved)) return;
    std::string dir = resolved;
    while (dir.size() > 5 && dir.compare(0, 5, "/sys/") == 0) {
        if (exists(dir + "/idVendor")) {
            e.vendorId = hexAttribute(dir + "/idVendor");
            e.productId = hexAttribute(dir + "/idProduct");
            e.serialNumber = attribute(dir + "/serial");
            e.manufacturer = attribute(dir + "/manufacturer");
            e.product = attribute(dir + "/product");
            return;
        }
        dir.erase(dir.rfind('/'));
    }
}

// The stable name udev made for a serial port in /dev/serial/by-id (from
// the adapter's ids, serial number and interface), which stays the same
// when the port comes back as another ttyUSBn after a replug; "" where
// there is none. Links and node are compared as files, so the test bed of
// the tests and relative links resolve alike.
std::string stableName(const std::string& device) {
    constexpr char kById[] = "/dev/serial/by-id";
    struct stat node {};
    if (stat(device.c_str(), &node) != 0) return std::string();
    std::unique_ptr<DIR, DirCloser> dir(opendir(kById));
    if (!dir) return std::string();
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string link = std::string(kById) + "/" + name;
        struct stat target {};
        if (stat(link.c_str(), &target) == 0 && target.st_dev == node.st_dev &&
            target.st_ino == node.st_ino)
            return link;
    }
    return std::string();
}

}  // namespace

std::vector<DeviceEntry> listSerialPorts() {
    std::vector<DeviceEntry> ports;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        for (const std::string& name : namesIn(kSysTty, prefix)) {
            if (!isHardwarePort(name)) continue;
            DeviceEntry e;
            e.kind = "serial";
            e.path = "/dev/" + name;
            e.address = serialAddress(e.path);
            if (name.compare(0, 4, "ttyS") != 0) {
                addUsbParent(name, e);
                const std::string stable = stableName(e.path);
                if (!stable.empty()) e.address = serialAddress(stable);
            }
            ports.push_back(std::move(e));
        }
    }
    return ports;
}

std::vector<DeviceEntry> listParallelPorts() {
    std::vector<DeviceEntry> ports;
    for (const char* dir : {"/dev/usb", "/dev"}) {
        for (const std::string& name : namesIn(dir, "lp")) {
            const std::string path = std::string(dir) + "/" + name;
            if (name.find_first_not_of("0123456789", 2) != std::string::npos) continue;
            if (!isCharacterDevice(path)) continue;
            DeviceEntry e;
            e.kind = "lpt";
            e.path = path;
            e.address = parallelAddress(path);
            ports.push_back(std::move(e));
        }
    }
    return ports;
}

}  // namespace tilloro::driver
