// The hot-plug monitor on Linux: which udev events count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_monitor.h"
#include "usb_bench.h"

namespace {

using Events = std::vector<TilloroUsbEvent>;

class UdevHotplug : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bench_.problem(), ""); }

    // The monitor's udev socket exists only once its thread has set it up
    // (after listing the devices already there): announce nothing before,
    // as umockdev's /sys is not safe for two threads at once. Then the
    // printer in and out, so that the monitor is heard to report.
    void listen(RecordingMonitor& monitor) {
        monitor.start();
        ASSERT_TRUE(bench_.waitForListeners(1));
        bench_.plug();
        ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
        bench_.unplug();
        ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
        monitor.clear();
    }

    UsbBench bench_;
};

TEST_F(UdevHotplug, ADeviceAddedAndRemovedForRealIsReported) {
    RecordingMonitor monitor;
    ASSERT_NO_FATAL_FAILURE(listen(monitor));

    // Adding a device to the test bed sends its "add"; its "bind" follows.
    std::string scanner = bench_.addDevice("usb", "1-2", nullptr, "usb_device");
    bench_.uevent(scanner, "bind");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    bench_.uevent(scanner, "remove");
    umockdev_testbed_remove_device(bench_.testbed(), scanner.c_str());
    // The printer as a marker: once it is heard, nothing else is on its way.
    bench_.plug();
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 2));
    EXPECT_EQ(monitor.events(), (Events{UsbDeviceArrived, UsbDeviceRemoved, UsbDeviceArrived}));
}

// Events a monitor must not report. Each is followed by a marker event of
// the printer; events arrive in order, so once the marker is seen anything
// the case produced has been recorded. Each case runs with a removal marker
// (no arrival may show) and again with an arrival marker (no removal may
// show), so a wrong event of either kind is caught.
TEST_F(UdevHotplug, OnlyBindAndRemoveOfWholeUsbDevicesCount) {
    const std::string& printer = bench_.printer();
    std::string interface = bench_.addDevice("usb", "1-1:1.0", printer.c_str(), "usb_interface");
    std::string serial = bench_.addDevice("tty", "ttyUSB0", interface.c_str(), nullptr);
    std::string keyboard = bench_.addDevice("input", "event3", nullptr, nullptr);
    std::string disk = bench_.addDevice("block", "sdb", nullptr, "disk");

    struct Case {
        const char* name;
        const std::string& device;
        const char* action;
    };
    const Case cases[] = {
        {"USB interface added", interface, "add"},
        {"USB interface removed", interface, "remove"},
        {"serial port added", serial, "add"},
        {"serial port removed", serial, "remove"},
        {"input device added", keyboard, "add"},
        {"disk removed", disk, "remove"},
        {"USB device changed", printer, "change"},
        {"USB device added, not yet bound", printer, "add"},
        {"USB device unbound", printer, "unbind"},
        {"USB device moved", printer, "move"},
    };

    RecordingMonitor monitor;
    ASSERT_NO_FATAL_FAILURE(listen(monitor));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);

        monitor.clear();
        bench_.uevent(c.device, c.action);
        bench_.unplug();
        ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
        EXPECT_EQ(monitor.events(), Events{UsbDeviceRemoved});

        monitor.clear();
        bench_.uevent(c.device, c.action);
        bench_.plug();
        ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
        EXPECT_EQ(monitor.events(), Events{UsbDeviceArrived});
    }
}

// A printer plugged in as the kernel announces it: the USB device's "add"
// first, then its interface and the interface's printer node, then the
// device's "bind". The arrival comes with the "bind", when the node an
// application opens in its callback exists.
TEST_F(UdevHotplug, TheArrivalComesOnceThePrintersNodeExists) {
    RecordingMonitor monitor;
    ASSERT_NO_FATAL_FAILURE(listen(monitor));

    const std::string device = bench_.addDevice("usb", "3-1", nullptr, "usb_device");  // "add"
    const std::string interface = bench_.addDevice("usb", "3-1:1.0", device.c_str(), "usb_interface");
    const std::string node = bench_.addDevice("usbmisc", "lp3", interface.c_str(), nullptr);
    bench_.unplug();  // a marker: everything sent before it has been heard
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
    EXPECT_EQ(monitor.events(), Events{UsbDeviceRemoved}) << "no arrival before the bind";

    bench_.uevent(device, "bind");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(monitor.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));
    EXPECT_EQ(monitor.records().at(1).device.path, device);
}

// What eventDevice() tells of an arrival: the device's ids and serial
// number from sysfs, its sysfs path, and the address that opens it, with
// the serial number escaped as an address needs.
TEST_F(UdevHotplug, TheEventDeviceNamesTheDeviceAndItsAddress) {
    struct Case {
        const char* name;
        const char* serial;  // null: the device has none
        const char* address;
    };
    const Case cases[] = {
        {"serial number", "J7GF012345", "usb://04b8:0e15?serial=J7GF012345"},
        {"serial number to escape", "J7 GF&1", "usb://04b8:0e15?serial=J7%20GF%261"},
        {"no serial number", nullptr, "usb://04b8:0e15"},
    };

    RecordingMonitor monitor;
    ASSERT_NO_FATAL_FAILURE(listen(monitor));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.clear();
        const std::string name = "2-" + std::to_string(++n);
        gchar* added = c.serial != nullptr
                           ? umockdev_testbed_add_device(bench_.testbed(), "usb", name.c_str(),
                                                         nullptr, "idVendor", "04b8", "idProduct",
                                                         "0e15", "serial", c.serial, nullptr,
                                                         "DEVTYPE", "usb_device", nullptr)
                           : umockdev_testbed_add_device(bench_.testbed(), "usb", name.c_str(),
                                                         nullptr, "idVendor", "04b8", "idProduct",
                                                         "0e15", nullptr, "DEVTYPE", "usb_device",
                                                         nullptr);
        ASSERT_NE(added, nullptr);
        const std::string path = added;
        g_free(added);
        bench_.uevent(path, "bind");
        ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));

        const DeviceRecord device = monitor.first().device;
        EXPECT_TRUE(device.known);
        EXPECT_EQ(device.vendorId, 0x04B8);
        EXPECT_EQ(device.productId, 0x0E15);
        EXPECT_EQ(device.serialNumber, c.serial != nullptr ? c.serial : "");
        EXPECT_EQ(device.path, path);
        EXPECT_EQ(device.address, c.address);
    }
}

}  // namespace
