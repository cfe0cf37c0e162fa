// The C interface to the hot-plug monitor: events reach the callback on the
// monitor's thread with the caller's pointer, and say which device it was
// where the platform tells. Linux: umockdev devices with ids and a serial
// number. Windows (Wine): device-interface broadcasts sent to the monitor's
// real window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <dbt.h>
#endif

#include "TilloroApi.h"
#include "usb_bench.h"

namespace {

// Runs TlHotplugStart and TlHotplugStop with record as the callback and a Recorder as the caller's
// pointer. On the monitor's thread, record turns each event into a Seen and appends it under the
// Recorder's mutex; the test thread blocks in waitFor and then checks the copy that all() returns.
// The Recorder is a local of the test, so TlHotplugStop has to come before it goes out of scope.
// The Windows case builds its broadcasts by hand, while the other one plugs the bench's printer
// until it is heard and then adds a device of its own.
struct Seen {
    int event;
    // False when the callback got a null device; the ids then stay -1 and the texts empty.
    bool known;
    int vendorId;
    int productId;
    std::string serialNumber;
    std::string path;
    std::thread::id thread;
};

// What the callback saw, for the test thread to wait on.
struct Recorder {
    // Guards seen, which the monitor's thread fills while the test thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;

    // count is the total since the last clear(), not the number of further events: with one event
    // in, waitFor(2) waits for one more. Events already recorded satisfy it at once; after 20
    // seconds without enough it returns false.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= count; });
    }
    std::vector<Seen> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }
};

// Copies the device's texts into strings, so the test thread never reads the monitor's memory
// after the callback has returned.
void TILLORO_CALL record(int event, const TlUsbDeviceInfo* device, void* user) {
    auto* recorder = static_cast<Recorder*>(user);
    // USB ids run from 0 to 0xFFFF, so -1 cannot be mistaken for a reported one.
    Seen s{event, device != nullptr, -1, -1, "", "", std::this_thread::get_id()};
    if (device) {
        s.vendorId = device->vendorId;
        s.productId = device->productId;
        s.serialNumber = device->serialNumber;
        s.path = device->path;
    }
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->seen.push_back(s);
    recorder->changed.notify_all();
}

TEST(HotplugCApi, ANullCallbackIsRefused) {
    EXPECT_EQ(TlHotplugStart(nullptr, nullptr), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    TlHotplugStop(nullptr);  // no effect
}

#if defined(_WIN32)

// The window of the one monitor running, once it exists; null if none
// appears in time.
HWND monitorWindow() {
    for (int i = 0; i < 4000; ++i) {
        const std::vector<HWND> windows = UsbBench::monitorWindows();
        if (!windows.empty()) return windows.front();
        Sleep(5);
    }
    return nullptr;
}

TEST(HotplugCApi, TheInterfacePathSaysWhichDeviceItWas) {
    Recorder recorder;
    TlHotplug* monitor = TlHotplugStart(record, &recorder);
    ASSERT_NE(monitor, nullptr);
    HWND window = monitorWindow();
    ASSERT_NE(window, nullptr);
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL,
              "\\\\?\\USB#VID_04B8&PID_0E15#J7GF012345#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    UsbBench::broadcast(window, DBT_DEVICEREMOVECOMPLETE,
              "\\\\?\\usb#vid_0519&pid_0001#5&2a6e1a1&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    DEV_BROADCAST_HDR volume = {};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    ASSERT_TRUE(recorder.waitFor(3));
    TlHotplugStop(monitor);

    const std::vector<Seen> seen = recorder.all();
    EXPECT_EQ(seen[0].event, TL_USB_ARRIVED);
    EXPECT_TRUE(seen[0].known);
    EXPECT_EQ(seen[0].vendorId, 0x04B8);
    EXPECT_EQ(seen[0].productId, 0x0E15);
    EXPECT_EQ(seen[0].serialNumber, "J7GF012345");
    EXPECT_EQ(seen[1].event, TL_USB_REMOVED);
    EXPECT_EQ(seen[1].vendorId, 0x0519);
    EXPECT_EQ(seen[1].productId, 0x0001);
    EXPECT_EQ(seen[1].serialNumber, "");  // a location, not a serial number
    EXPECT_FALSE(seen[2].known);          // a volume says nothing about USB
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
}

// A printer plugged in sends two arrivals and two removals: its USB
// device interface, then (once usbprint serves it and it can be opened) its
// printer interface; each counts once. The system tells a printer's USB
// device interface apart by the driver that serves it; a device the system
// does not know (none of this test's) counts as any USB device does
// (hotplug_win32_devices_test.cpp has the devices the system knows).
TEST(HotplugCApi, APrinterInterfaceCountsAtItsArrivalAndNotAtItsRemoval) {
    const GUID usbDevice = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    const GUID usbPrint = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
    Recorder recorder;
    TlHotplug* monitor = TlHotplugStart(record, &recorder);
    ASSERT_NE(monitor, nullptr);
    HWND window = monitorWindow();
    ASSERT_NE(window, nullptr);
    // A composite printer: usbprint serves its interface 0.
    const char* printer =
        "\\\\?\\usb#vid_04b8&pid_0e15&mi_00#6&2a3b1c&0&0000#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    const char* device = "\\\\?\\usb#vid_04b8&pid_0e15#J7GF012345#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, device, usbDevice);
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, printer, usbPrint);
    UsbBench::broadcast(window, DBT_DEVICEREMOVECOMPLETE, printer, usbPrint);
    UsbBench::broadcast(window, DBT_DEVICEREMOVECOMPLETE, device, usbDevice);
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, "end", GUID{});  // the last one, so nothing is missed
    ASSERT_TRUE(recorder.waitFor(4));
    TlHotplugStop(monitor);

    const std::vector<Seen> seen = recorder.all();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].event, TL_USB_ARRIVED);
    EXPECT_EQ(seen[0].path, device);
    EXPECT_EQ(seen[1].event, TL_USB_ARRIVED);
    EXPECT_EQ(seen[1].path, printer);
    EXPECT_EQ(seen[1].vendorId, 0x04B8);
    EXPECT_EQ(seen[1].productId, 0x0E15);
    EXPECT_EQ(seen[1].serialNumber, "");  // the parent device has it; Wine has none
    EXPECT_EQ(seen[2].event, TL_USB_REMOVED);
    EXPECT_EQ(seen[2].path, device);
    EXPECT_EQ(seen[3].path, "end");
}

#else

TEST(HotplugCApi, TheDeviceItWasComesWithTheEvent) {
    if (!kMonitorReportsEvents) GTEST_SKIP() << "built without hot-plug support";
    UsbBench bench;
    ASSERT_EQ(bench.problem(), "");
    Recorder recorder;
    TlHotplug* monitor = TlHotplugStart(record, &recorder);
    ASSERT_NE(monitor, nullptr);
    // Nothing is announced before the monitor listens (usb_bench.h).
    ASSERT_TRUE(bench.waitForListeners(1));
    bench.plug();
    ASSERT_TRUE(recorder.waitFor(1));
    bench.unplug();
    ASSERT_TRUE(recorder.waitFor(2));
    recorder.clear();

    gchar* device = umockdev_testbed_add_device(bench.testbed(), "usb", "1-4", nullptr,
                                                "idVendor", "04b8", "idProduct", "0e15",
                                                "serial", "J7GF012345", nullptr, "DEVTYPE",
                                                "usb_device", nullptr);
    ASSERT_NE(device, nullptr);
    const std::string path = device;
    g_free(device);
    bench.uevent(path, "bind");  // adding it sent its "add"; the arrival is its "bind"
    ASSERT_TRUE(recorder.waitFor(1));
    bench.uevent(path, "remove");
    ASSERT_TRUE(recorder.waitFor(2));
    TlHotplugStop(monitor);

    const std::vector<Seen> seen = recorder.all();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].event, i == 0 ? TL_USB_ARRIVED : TL_USB_REMOVED);
        EXPECT_TRUE(seen[i].known);
        EXPECT_EQ(seen[i].vendorId, 0x04B8);
        EXPECT_EQ(seen[i].productId, 0x0E15);
        EXPECT_EQ(seen[i].serialNumber, "J7GF012345");
        EXPECT_NE(seen[i].path.find("1-4"), std::string::npos) << seen[i].path;
        EXPECT_NE(seen[i].thread, std::this_thread::get_id());
    }
}

#endif

}  // namespace
