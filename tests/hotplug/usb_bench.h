// The platform part of the hot-plug tests: a USB printer that can be plugged
// in and pulled out where every running monitor of this process hears it,
// and a measure of what running monitors hold.
//   Linux: umockdev's test bed emulates sysfs and the uevent socket in this
//   process, so the monitors' libudev monitors receive genuine "add" and
//   "remove" messages. Its interposed /sys is not safe for two threads at
//   once: announce nothing while a monitor starts (waitForListeners).
//   Windows: the monitors' real hidden windows, found by class name and sent
//   real WM_DEVICECHANGE messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <umockdev.h>
#endif

// Whether this build's monitor reports device events at all (a Linux build
// without hot-plug support does not).
#if defined(TILLORO_TEST_HOTPLUG_EVENTS) && TILLORO_TEST_HOTPLUG_EVENTS
constexpr bool kMonitorReportsEvents = true;
#else
constexpr bool kMonitorReportsEvents = false;
#endif

class UsbBench {
public:
    UsbBench();
    ~UsbBench();
    UsbBench(const UsbBench&) = delete;
    UsbBench& operator=(const UsbBench&) = delete;

    // Why the bench cannot be used, or empty when it can.
    std::string problem() const;

    // Announces the printer's arrival (plug) or removal (unplug) to every
    // monitor that listens. Linux: asynchronous, in order. Windows: returns
    // once every monitor window has handled it.
    void plug();
    void unplug();

    // What this process's running monitors hold: Linux, open descriptors;
    // Windows, monitor windows. Back to its old value once they stop.
    std::size_t footprint() const;

    // How many monitors of this process listen now: Linux, sockets bound
    // in the test bed; Windows, monitor windows. Announce nothing while a
    // monitor is starting on Linux: a new monitor may take over the name of
    // a closed one's socket (umockdev names them by descriptor number), and
    // an announcement looking that name up meanwhile aborts the process or
    // removes the new name, leaving the monitor deaf.
    std::size_t listeners() const;
    // Waits until n monitors listen; false if they do not within 20 s.
    bool waitForListeners(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (listeners() != n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

#if defined(_WIN32)
    // This process's monitor windows, in no particular order.
    static std::vector<HWND> monitorWindows();

    // WM_DEVICECHANGE to one window as the system sends it, with a
    // device-interface broadcast of that class naming path. Returns once
    // the window's thread has handled it.
    static void broadcast(HWND window, WPARAM kind, const char* path = "",
                          const GUID& interfaceClass = GUID{});
#else
    UMockdevTestbed* testbed() const { return testbed_; }
    const std::string& printer() const { return printer_; }

    // A device in the emulated sysfs; its uevents carry SUBSYSTEM and, when
    // given, DEVTYPE.
    std::string addDevice(const char* subsystem, const char* name, const char* parent,
                          const char* devtype);
    void uevent(const std::string& device, const char* action);
#endif

private:
#if !defined(_WIN32)
    UMockdevTestbed* testbed_ = nullptr;
    std::string printer_;  // a whole USB device, as a receipt printer is
#endif
};
