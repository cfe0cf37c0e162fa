// The hot-plug monitor on Windows (run under Wine): its real hidden window,
// found by class name and sent real WM_DEVICECHANGE messages.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "recording_monitor.h"

namespace {

constexpr char kWindowClass[] = "__TilloroUsbHotplug";

// This process's monitor windows, in no particular order. EnumWindows works
// on a snapshot of the top-level windows, so windows that other test
// processes create and destroy meanwhile cannot cut the search short (as
// they can a FindWindowEx walk).
BOOL CALLBACK collectMonitorWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[64] = {};
    if (process == GetCurrentProcessId() && GetClassNameA(window, className, sizeof className) > 0 &&
        lstrcmpA(className, kWindowClass) == 0) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> monitorWindows() {
    std::vector<HWND> found;
    EnumWindows(collectMonitorWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool contains(const std::vector<HWND>& windows, HWND window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Waits until a monitor window exists that is not in known; null if none
// appears in time.
HWND waitForNewWindow(const std::vector<HWND>& known = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window : monitorWindows()) {
            if (!contains(known, window)) return window;
        }
        Sleep(5);
    }
    return nullptr;
}

// Sends WM_DEVICECHANGE as the system would, with a device-interface
// broadcast for a USB device. SendMessage returns once the window's
// thread has handled it (PostMessage refuses this message).
void sendDeviceChange(HWND window, WPARAM kind) {
    DEV_BROADCAST_DEVICEINTERFACE_A device = {};
    device.dbcc_size = sizeof device;
    device.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    SendMessageA(window, WM_DEVICECHANGE, kind, reinterpret_cast<LPARAM>(&device));
}

DWORD windowThread(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

// The process starts each test case without monitor windows.
class Win32Hotplug : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(monitorWindows().empty()); }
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

TEST_F(Win32Hotplug, StopClosesTheWindowAndEndsTheThread) {
    RecordingMonitor monitor;
    EXPECT_FALSE(monitor.isStarted());
    monitor.stop();  // never started: nothing happens
    EXPECT_FALSE(monitor.isStarted());

    monitor.start();
    EXPECT_TRUE(monitor.isStarted());
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);

    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(monitorWindows().empty());

    monitor.stop();  // again: nothing happens
    EXPECT_FALSE(monitor.isStarted());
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
    EXPECT_EQ(monitorWindows(), std::vector<HWND>{second});

    sendDeviceChange(second, DBT_DEVICEARRIVAL);
    EXPECT_EQ(monitor.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
}

TEST_F(Win32Hotplug, DestroyingARunningMonitorClosesItsWindow) {
    auto monitor = std::make_unique<TilloroUsbHotplug>();
    monitor->start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);

    monitor.reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(monitorWindows().empty());
}

TEST_F(Win32Hotplug, TwoMonitorsKeepTheirEventsApart) {
    RecordingMonitor a;
    RecordingMonitor b;
    a.start();
    b.start();
    HWND first = waitForNewWindow();
    ASSERT_NE(first, nullptr);
    HWND second = waitForNewWindow({first});
    ASSERT_NE(second, nullptr);
    EXPECT_NE(windowThread(first), windowThread(second));

    sendDeviceChange(first, DBT_DEVICEARRIVAL);
    ASSERT_EQ(a.records().size() + b.records().size(), 1u);
    RecordingMonitor& firstOwner = a.records().empty() ? b : a;
    RecordingMonitor& secondOwner = a.records().empty() ? a : b;

    sendDeviceChange(second, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(firstOwner.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
    EXPECT_EQ(secondOwner.events(), std::vector<TilloroUsbEvent>{UsbDeviceRemoved});
    EXPECT_EQ(firstOwner.records()[0].nativeThread, windowThread(first));
    EXPECT_EQ(secondOwner.records()[0].nativeThread, windowThread(second));

    // Stopping one leaves the other running.
    firstOwner.stop();
    EXPECT_EQ(monitorWindows(), std::vector<HWND>{second});
    sendDeviceChange(second, DBT_DEVICEARRIVAL);
    EXPECT_EQ(secondOwner.count(UsbDeviceArrived), 1u);
}

TEST_F(Win32Hotplug, BaseClassMonitorRunsAndStopsWithoutEffect) {
    TilloroUsbHotplug monitor;
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);
    sendDeviceChange(window, DBT_DEVICEARRIVAL);
    sendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE);
    monitor.stop();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32Hotplug, StopInsideOnEventReportsResourceDeadlock) {
    std::error_code reported;
    RecordingMonitor monitor([&reported](RecordingMonitor& self, TilloroUsbEvent) {
        try {
            self.stop();
        } catch (const std::system_error& error) {
            reported = error.code();
        }
    });
    monitor.start();
    HWND window = waitForNewWindow();
    ASSERT_NE(window, nullptr);

    sendDeviceChange(window, DBT_DEVICEARRIVAL);
    EXPECT_EQ(reported, std::errc::resource_deadlock_would_occur);

    // The window was asked to close; the controlling thread collects it.
    EXPECT_TRUE(monitor.isStarted());
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32Hotplug, StartStopRoundsNeverHang) {
    RecordingMonitor monitor;
    for (int round = 0; round < 300; ++round) {
        monitor.start();
        if (round % 3 == 0) {
            // Now and then a window that exists before stop().
            ASSERT_NE(waitForNewWindow(), nullptr) << "round " << round;
        }
        monitor.stop();  // often before the thread has published its window
        ASSERT_TRUE(monitorWindows().empty()) << "round " << round;
    }
    for (int round = 0; round < 100; ++round) {
        TilloroUsbHotplug shortLived;
        shortLived.start();
    }
    EXPECT_TRUE(monitorWindows().empty());
}

}  // namespace
