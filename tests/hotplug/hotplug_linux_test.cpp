// The hot-plug monitor on Linux, with real udev events: umockdev's test bed
// emulates sysfs and the uevent socket in this process, so the monitor's
// libudev monitor receives genuine "add" and "remove" messages.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <umockdev.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "recording_monitor.h"

namespace {

// This process's open descriptors.
std::size_t descriptorCount() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

bool threadExists(unsigned long thread) {
    return access(("/proc/self/task/" + std::to_string(thread)).c_str(), F_OK) == 0;
}

// A joined thread may linger in /proc for a moment after it ended.
bool threadEnds(unsigned long thread) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (threadExists(thread)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The thread that reported the log's first event.
unsigned long reporter(const EventLog& log) {
    std::vector<EventRecord> records = log.records();
    return records.empty() ? 0 : records.front().nativeThread;
}

class UdevHotplug : public ::testing::Test {
protected:
    void SetUp() override {
        // The test bed first: whether this is a mock environment is
        // decided once, on first asking.
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment())
            << "libumockdev-preload is not active in this process";
        printer_ = addDevice("usb", "1-1", nullptr, "usb_device");
    }

    void TearDown() override {
        if (testbed_ != nullptr) g_object_unref(testbed_);
    }

    // A device in the emulated sysfs; its uevents carry SUBSYSTEM and,
    // when given, DEVTYPE.
    std::string addDevice(const char* subsystem, const char* name, const char* parent,
                          const char* devtype) {
        gchar* path = devtype != nullptr
                          ? umockdev_testbed_add_device(testbed_, subsystem, name, parent,
                                                        nullptr, "DEVTYPE", devtype, nullptr)
                          : umockdev_testbed_add_device(testbed_, subsystem, name, parent,
                                                        nullptr, nullptr);
        std::string result = path != nullptr ? path : "";
        g_free(path);
        return result;
    }

    void uevent(const std::string& device, const char* action) {
        umockdev_testbed_uevent(testbed_, device.c_str(), action);
    }

    // The monitor's udev socket exists only once its thread has set it up:
    // announce the printer until the monitor hears it.
    bool plugUntilHeard(const EventLog& monitor) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            uevent(printer_, "add");
            if (monitor.waitFor(UsbDeviceArrived, 1, std::chrono::milliseconds(100))) return true;
        }
        return false;
    }

    UMockdevTestbed* testbed_ = nullptr;
    std::string printer_;  // a whole USB device, as a receipt printer is
};

using Events = std::vector<TilloroUsbEvent>;

TEST_F(UdevHotplug, PluggingAndUnpluggingGiveEventsOnTheMonitorThread) {
    RecordingMonitor monitor;
    monitor.start();
    ASSERT_TRUE(plugUntilHeard(monitor));

    uevent(printer_, "remove");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
    // Every announcement is in by now: they came before the removal.
    const std::size_t arrivals = monitor.count(UsbDeviceArrived);

    // A second device, plugged in and pulled out for real.
    std::string scanner = addDevice("usb", "1-2", nullptr, "usb_device");
    uevent(scanner, "add");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, arrivals + 1));
    uevent(scanner, "remove");
    umockdev_testbed_remove_device(testbed_, scanner.c_str());
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 2));

    std::vector<EventRecord> records = monitor.records();
    for (const EventRecord& record : records) {
        EXPECT_NE(record.thread, std::this_thread::get_id());
        EXPECT_EQ(record.thread, records.front().thread);
    }
}

// Events a monitor must not report. Each is followed by a marker event of
// the printer; events arrive in order, so once the marker is seen anything
// the case produced has been recorded. Each case runs with a removal marker
// (no arrival may show) and again with an arrival marker (no removal may
// show), so a wrong event of either kind is caught.
TEST_F(UdevHotplug, OnlyAddAndRemoveOfWholeUsbDevicesCount) {
    std::string interface = addDevice("usb", "1-1:1.0", printer_.c_str(), "usb_interface");
    std::string serial = addDevice("tty", "ttyUSB0", interface.c_str(), nullptr);
    std::string keyboard = addDevice("input", "event3", nullptr, nullptr);
    std::string disk = addDevice("block", "sdb", nullptr, "disk");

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
        {"USB device changed", printer_, "change"},
        {"USB device bound", printer_, "bind"},
        {"USB device unbound", printer_, "unbind"},
        {"USB device moved", printer_, "move"},
    };

    RecordingMonitor monitor;
    monitor.start();
    ASSERT_TRUE(plugUntilHeard(monitor));
    // Let the announcements still on their way arrive (ended by a marker).
    uevent(printer_, "remove");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);

        monitor.clear();
        uevent(c.device, c.action);
        uevent(printer_, "remove");
        ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
        EXPECT_EQ(monitor.events(), Events{UsbDeviceRemoved});

        monitor.clear();
        uevent(c.device, c.action);
        uevent(printer_, "add");
        ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
        EXPECT_EQ(monitor.events(), Events{UsbDeviceArrived});
    }
}

TEST_F(UdevHotplug, StopEndsTheThreadAndReleasesItsDescriptors) {
    RecordingMonitor monitor;
    EXPECT_FALSE(monitor.isStarted());
    monitor.stop();  // never started: nothing happens
    EXPECT_FALSE(monitor.isStarted());

    // A first round, so that whatever the test bed sets up on first use
    // is counted in the baseline.
    monitor.start();
    ASSERT_TRUE(plugUntilHeard(monitor));
    monitor.stop();
    const std::size_t descriptors = descriptorCount();

    monitor.clear();
    monitor.start();
    EXPECT_TRUE(monitor.isStarted());
    ASSERT_TRUE(plugUntilHeard(monitor));
    const unsigned long thread = reporter(monitor);
    EXPECT_NE(thread, currentNativeThread());

    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(threadEnds(thread));
    EXPECT_EQ(descriptorCount(), descriptors);  // eventfd and udev socket closed

    monitor.stop();  // again: nothing happens
    EXPECT_FALSE(monitor.isStarted());
}

TEST_F(UdevHotplug, StartingTwiceLeavesOneMonitorThread) {
    RecordingMonitor monitor;
    monitor.start();
    ASSERT_TRUE(plugUntilHeard(monitor));
    const unsigned long first = reporter(monitor);

    monitor.start();
    EXPECT_TRUE(threadEnds(first));  // joined before the restart
    monitor.clear();
    ASSERT_TRUE(plugUntilHeard(monitor));
    EXPECT_NE(reporter(monitor), first);

    // One udev socket: each event is reported once.
    uevent(printer_, "remove");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));
    monitor.clear();
    uevent(printer_, "remove");
    uevent(printer_, "add");
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(monitor.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));
}

TEST_F(UdevHotplug, DestroyingARunningMonitorEndsItsThread) {
    EventLog log;
    auto monitor = std::make_unique<LoggingMonitor>(log);
    monitor->start();
    ASSERT_TRUE(plugUntilHeard(log));
    const unsigned long thread = reporter(log);

    monitor.reset();  // the base destructor stops it
    EXPECT_TRUE(threadEnds(thread));
}

TEST_F(UdevHotplug, TwoMonitorsHearEachEventOnceOnTheirOwnThreads) {
    RecordingMonitor a;
    RecordingMonitor b;
    a.start();
    b.start();
    ASSERT_TRUE(plugUntilHeard(a));
    ASSERT_TRUE(plugUntilHeard(b));
    uevent(printer_, "remove");
    ASSERT_TRUE(a.waitFor(UsbDeviceRemoved, 1));
    ASSERT_TRUE(b.waitFor(UsbDeviceRemoved, 1));

    a.clear();
    b.clear();
    uevent(printer_, "remove");
    uevent(printer_, "add");
    ASSERT_TRUE(a.waitFor(UsbDeviceArrived, 1));
    ASSERT_TRUE(b.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(a.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));
    EXPECT_EQ(b.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));

    std::vector<EventRecord> fromA = a.records();
    std::vector<EventRecord> fromB = b.records();
    ASSERT_EQ(fromA.size(), 2u);
    ASSERT_EQ(fromB.size(), 2u);
    EXPECT_EQ(fromA[0].thread, fromA[1].thread);
    EXPECT_EQ(fromB[0].thread, fromB[1].thread);
    EXPECT_NE(fromA[0].thread, fromB[0].thread);
    EXPECT_NE(fromA[0].thread, std::this_thread::get_id());
    EXPECT_NE(fromB[0].thread, std::this_thread::get_id());

    // Stopping one leaves the other running.
    a.stop();
    b.clear();
    uevent(printer_, "remove");
    EXPECT_TRUE(b.waitFor(UsbDeviceRemoved, 1));
}

TEST_F(UdevHotplug, BaseClassMonitorRunsAndStopsWithoutEffect) {
    // A recording monitor beside it shows when the events have been seen.
    RecordingMonitor witness;
    TilloroUsbHotplug monitor;
    monitor.start();
    witness.start();
    ASSERT_TRUE(plugUntilHeard(witness));
    uevent(printer_, "remove");
    ASSERT_TRUE(witness.waitFor(UsbDeviceRemoved, 1));
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
}

TEST_F(UdevHotplug, StopInsideOnEventReportsResourceDeadlock) {
    std::mutex mutex;
    std::error_code reported;
    bool tried = false;
    RecordingMonitor monitor([&](RecordingMonitor& self, TilloroUsbEvent) {
        std::lock_guard<std::mutex> lock(mutex);
        if (tried) return;
        tried = true;
        try {
            self.stop();
        } catch (const std::system_error& error) {
            reported = error.code();
        }
    });
    monitor.start();
    ASSERT_TRUE(plugUntilHeard(monitor));
    const unsigned long thread = reporter(monitor);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(reported, std::errc::resource_deadlock_would_occur);
    }

    // The window was asked to close; the controlling thread collects it.
    EXPECT_TRUE(monitor.isStarted());
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(threadEnds(thread));
}

TEST_F(UdevHotplug, StartStopRoundsNeverHang) {
    std::vector<unsigned long> threads;
    RecordingMonitor monitor;
    for (int round = 0; round < 300; ++round) {
        monitor.start();
        if (round % 50 == 0) {
            // Now and then a monitor that is fully up before stop().
            monitor.clear();
            ASSERT_TRUE(plugUntilHeard(monitor)) << "round " << round;
            threads.push_back(reporter(monitor));
        }
        monitor.stop();  // often before the thread has published its window
    }
    for (int round = 0; round < 100; ++round) {
        TilloroUsbHotplug shortLived;
        shortLived.start();
    }
    for (unsigned long thread : threads) EXPECT_TRUE(threadEnds(thread));
}

}  // namespace
