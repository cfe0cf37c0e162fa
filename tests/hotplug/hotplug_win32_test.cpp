// The hot-plug monitor on Windows (run under Wine): facts about its real
// hidden window, and which WM_DEVICECHANGE messages count.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "recording_monitor.h"
#include "usb_bench.h"

namespace {

// Finds the monitor's window from outside, sends it messages and compares what the
// RecordingMonitor logged. Each test calls start() and then waitForNewWindow(), since the window
// appears on the monitor's thread some time later. SendMessageA returns only once that thread has
// handled the message, so events() can be checked right after it without waiting. For stop() and a
// second start(), the old window handle has to be dead by the time the call returns.
constexpr char kWindowClass[] = "__TilloroUsbHotplug";

bool contains(const std::vector<HWND>& windows, HWND window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Waits until a monitor window exists that is not in known; null if none
// appears in time.
HWND waitForNewWindow(const std::vector<HWND>& known = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // With known empty, the first monitor window found is taken; a restart test passes the old
        // handle to rule it out.
        for (HWND window : UsbBench::monitorWindows()) {
            if (!contains(known, window)) return window;
        }
        Sleep(5);
    }
    return nullptr;
}

// WM_DEVICECHANGE to one window, with a USB device-interface broadcast.
void sendDeviceChange(HWND window, WPARAM kind) { UsbBench::broadcast(window, kind); }

DWORD windowThread(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

class Win32Hotplug : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bench_.problem(), ""); }

    UsbBench bench_;
};

TEST_F(Win32Hotplug, DeviceChangeMessagesBecomeEventsOnTheWindowThread) {
    struct Case {
        const char* name;
        WPARAM kind;
        std::vector<TilloroUsbEvent> expected;
    };
    // Only the first two kinds may produce an event. The others go out with the same USB
    // structure, so it is the kind alone that must rule them out.
    const Case cases[] = {
        {"arrival", DBT_DEVICEARRIVAL, {UsbDeviceArrived}},
        {"removal", DBT_DEVICEREMOVECOMPLETE, {UsbDeviceRemoved}},
        {"query remove", DBT_DEVICEQUERYREMOVE, {}},
        {"query remove failed", DBT_DEVICEQUERYREMOVEFAILED, {}},
        {"remove pending", DBT_DEVICEREMOVEPENDING, {}},
        {"type specific", DBT_DEVICETYPESPECIFIC, {}},
        {"nodes changed", DBT_DEVNODES_CHANGED, {}},
        {"configuration changed", DBT_CONFIGCHANGED, {}},
    };

    RecordingMonitor monitor;
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);
    // A message sent to a window of the calling thread runs its procedure right there, which would
    // make the thread check below meaningless.
    ASSERT_NE(windowThread(window), GetCurrentThreadId());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One monitor serves all cases, so the previous case's events have to go first.
        monitor.clear();
        sendDeviceChange(window, c.kind);
        EXPECT_EQ(monitor.events(), c.expected);
        for (const EventRecord& record : monitor.records()) {
            EXPECT_EQ(record.nativeThread, windowThread(window));
        }
    }

    // Other messages are left to the system.
    monitor.clear();
    // The wParam values are those of an arrival and a removal, but the message is another one: a
    // monitor that looked at wParam alone would report them.
    SendMessageA(window, WM_NULL, DBT_DEVICEARRIVAL, 0);
    SendMessageA(window, WM_USER, DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_TRUE(monitor.events().empty());
}

TEST_F(Win32Hotplug, TheMonitorOwnsAHiddenWindowOfItsClass) {
    RecordingMonitor monitor;
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);

    // The class belongs to TilloroEx.dll, not to the program.
    HMODULE library = GetModuleHandleA("TilloroEx.dll");
    ASSERT_NE(library, nullptr);
    WNDCLASSA windowClass = {};
    EXPECT_TRUE(GetClassInfoA(library, kWindowClass, &windowClass));
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kWindowClass, &windowClass));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_HINSTANCE), reinterpret_cast<LONG_PTR>(library));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);

    // A second monitor shares the class; it goes with the last window, so a
    // TilloroEx.dll unloaded and loaded again registers its own.
    RecordingMonitor second;
    second.start();
    ASSERT_NE(waitForNewWindow({window}), nullptr);
    monitor.stop();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(GetClassInfoA(library, kWindowClass, &windowClass));
    second.stop();
    EXPECT_FALSE(GetClassInfoA(library, kWindowClass, &windowClass));

    monitor.start();  // and comes back
    ASSERT_NE(waitForNewWindow(), nullptr);
    EXPECT_TRUE(GetClassInfoA(library, kWindowClass, &windowClass));
}

// The first fields of the monitor's private part, in the order the
// monitor's exported interface gives them.
struct PrivatePartLayout {
    TilloroUsbHotplug* owner;
    HWND window;
    HDEVNOTIFY deviceNotification;
    std::shared_ptr<std::thread> thread;
};

// The window's user data is the monitor's private part, whose window fields
// follow the window's life.
TEST_F(Win32Hotplug, TheWindowPointsAtThePrivatePartThatHoldsIt) {
    RecordingMonitor monitor;
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);
    // Handled inside the window thread's message loop, which runs only once
    // the window is published.
    sendDeviceChange(window, DBT_DEVICEARRIVAL);
    ASSERT_EQ(monitor.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});

    const auto* part =
        reinterpret_cast<const PrivatePartLayout*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->owner, static_cast<TilloroUsbHotplug*>(&monitor));
    EXPECT_EQ(part->window, window);
    EXPECT_NE(part->deviceNotification, nullptr);
    EXPECT_NE(part->thread, nullptr);

    monitor.stop();
    EXPECT_EQ(part->window, nullptr);
    EXPECT_EQ(part->deviceNotification, nullptr);
    EXPECT_EQ(part->thread, nullptr);
}

TEST_F(Win32Hotplug, StartingTwiceLeavesOneWindow) {
    RecordingMonitor monitor;
    monitor.start();
    HWND first = waitForNewWindow();
    ASSERT_NE(first, nullptr);

    monitor.start();
    EXPECT_FALSE(IsWindow(first));  // closed and joined before the restart
    HWND second = waitForNewWindow({first});
    ASSERT_NE(second, nullptr);
    // Compares the whole list, so a leftover window from the first start would fail here too.
    EXPECT_EQ(UsbBench::monitorWindows(), std::vector<HWND>{second});

    // The new window has to feed the same monitor, and exactly once.
    sendDeviceChange(second, DBT_DEVICEARRIVAL);
    EXPECT_EQ(monitor.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
}

// What eventDevice() tells of each broadcast: the ids and serial number
// read from the interface path, the path, and the address that opens the
// device; nothing for a broadcast that is not about a device interface.
TEST_F(Win32Hotplug, TheEventDeviceNamesTheDeviceAndItsAddress) {
    struct Case {
        const char* name;
        const char* path;  // null: a volume broadcast
        bool known;
        int vendorId;
        int productId;
        const char* serialNumber;
        const char* address;
    };
    const Case cases[] = {
        {"serial number", "\\\\?\\USB#VID_04B8&PID_0E15#J7GF012345#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         true, 0x04B8, 0x0E15, "J7GF012345", "usb://04b8:0e15?serial=J7GF012345"},
        {"a location, not a serial number",
         "\\\\?\\usb#vid_0519&pid_0001#5&2a6e1a1&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true,
         0x0519, 0x0001, "", "usb://0519:0001"},
        {"a path without ids", "not a USB path", true, -1, -1, "", ""},
        {"a volume", nullptr, false, -1, -1, "", ""},
    };

    RecordingMonitor monitor;
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.clear();
        if (c.path != nullptr) {
            UsbBench::broadcast(window, DBT_DEVICEARRIVAL, c.path);
        } else {
            DEV_BROADCAST_HDR volume = {};
            volume.dbch_size = sizeof volume;
            volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
            SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        }
        ASSERT_EQ(monitor.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
        const DeviceRecord device = monitor.first().device;
        EXPECT_EQ(device.known, c.known);
        EXPECT_EQ(device.vendorId, c.vendorId);
        EXPECT_EQ(device.productId, c.productId);
        EXPECT_EQ(device.serialNumber, c.serialNumber);
        EXPECT_EQ(device.path, c.path != nullptr ? c.path : "");
        EXPECT_EQ(device.address, c.address);
    }
}

}  // namespace
