// The hot-plug monitor on Windows (run under Wine): facts about its real
// hidden window, and which WM_DEVICECHANGE messages count.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recording_monitor.h"
#include "usb_bench.h"

namespace {

constexpr char kWindowClass[] = "__TilloroUsbHotplug";

bool contains(const std::vector<HWND>& windows, HWND window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Waits until a monitor window exists that is not in known; null if none
// appears in time.
HWND waitForNewWindow(const std::vector<HWND>& known = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window : UsbBench::monitorWindows()) {
            if (!contains(known, window)) return window;
        }
        Sleep(5);
    }
    return nullptr;
}

// WM_DEVICECHANGE to one window, with a USB device-interface broadcast.
void sendDeviceChange(HWND window, WPARAM kind) {
    DEV_BROADCAST_DEVICEINTERFACE_A device = {};
    device.dbcc_size = sizeof device;
    device.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    SendMessageA(window, WM_DEVICECHANGE, kind, reinterpret_cast<LPARAM>(&device));
}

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
    ASSERT_NE(windowThread(window), GetCurrentThreadId());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.clear();
        sendDeviceChange(window, c.kind);
        EXPECT_EQ(monitor.events(), c.expected);
        for (const EventRecord& record : monitor.records()) {
            EXPECT_EQ(record.nativeThread, windowThread(window));
        }
    }

    // Other messages are left to the system.
    monitor.clear();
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

TEST_F(Win32Hotplug, StartingTwiceLeavesOneWindow) {
    RecordingMonitor monitor;
    monitor.start();
    HWND first = waitForNewWindow();
    ASSERT_NE(first, nullptr);

    monitor.start();
    EXPECT_FALSE(IsWindow(first));  // closed and joined before the restart
    HWND second = waitForNewWindow({first});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(UsbBench::monitorWindows(), std::vector<HWND>{second});

    sendDeviceChange(second, DBT_DEVICEARRIVAL);
    EXPECT_EQ(monitor.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
}

}  // namespace
