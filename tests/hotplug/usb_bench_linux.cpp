#include "usb_bench.h"

#include <dirent.h>

#include <fstream>

UsbBench::UsbBench() {
    // The test bed first: whether this is a mock environment is decided
    // once, on first asking.
    testbed_ = umockdev_testbed_new();
    if (umockdev_in_mock_environment()) printer_ = addDevice("usb", "1-1", nullptr, "usb_device");
}

UsbBench::~UsbBench() {
    if (testbed_ != nullptr) g_object_unref(testbed_);
}

std::string UsbBench::problem() const {
    if (!umockdev_in_mock_environment()) return "libumockdev-preload is not active in this process";
    if (printer_.empty()) return "the test bed refused the printer";
    return {};
}

// As the kernel announces a device (4.14 and later): "add", then, once its
// interfaces are probed, "bind" (the arrival).
void UsbBench::plug() {
    uevent(printer_, "add");
    uevent(printer_, "bind");
}

void UsbBench::unplug() { uevent(printer_, "remove"); }

std::size_t UsbBench::footprint() const {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

std::size_t UsbBench::listeners() const {
    // The test bed stands a listener's uevent socket at <root>/event<fd>. A
    // closed socket leaves its name behind but drops out of the kernel's
    // list of Unix sockets; the last column there is the bound path.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string prefix = std::string(root) + "/event";
    g_free(root);
    std::ifstream sockets("/proc/self/net/unix");
    std::size_t n = 0;
    for (std::string line; std::getline(sockets, line);) {
        const std::size_t path = line.rfind(' ');
        if (path != std::string::npos && line.compare(path + 1, prefix.size(), prefix) == 0) ++n;
    }
    return n;
}

std::string UsbBench::addDevice(const char* subsystem, const char* name, const char* parent,
                                const char* devtype) {
    gchar* path = devtype != nullptr
                      ? umockdev_testbed_add_device(testbed_, subsystem, name, parent, nullptr,
                                                    "DEVTYPE", devtype, nullptr)
                      : umockdev_testbed_add_device(testbed_, subsystem, name, parent, nullptr,
                                                    nullptr);
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
}

void UsbBench::uevent(const std::string& device, const char* action) {
    umockdev_testbed_uevent(testbed_, device.c_str(), action);
}
