// The hot-plug monitor's life cycle, the same on every platform: one table
// of scenarios over the platform's USB bench (usb_bench.h), which plugs a
// printer in and out for real.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "recording_monitor.h"
#include "usb_bench.h"

namespace {

using Events = std::vector<TilloroUsbEvent>;

// A monitor hears nothing until its thread listens: plug the printer in
// until it does. Linux may still deliver some of the extra announcements
// afterwards; settle() collects them.
bool plugUntilHeard(UsbBench& bench, const EventLog& log) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::size_t heard = log.count(UsbDeviceArrived);
        bench.plug();
        if (log.waitFor(UsbDeviceArrived, heard + 1, std::chrono::milliseconds(100))) return true;
    }
    return false;
}

// Pulls the printer out and waits until the log has the removal, so every
// earlier announcement is in too (they come in order); then empties the log.
bool settle(UsbBench& bench, EventLog& log) {
    const std::size_t removed = log.count(UsbDeviceRemoved);
    bench.unplug();
    if (!log.waitFor(UsbDeviceRemoved, removed + 1)) return false;
    log.clear();
    return true;
}

// Makes sure the monitor listens, then lets every announcement still on its
// way arrive: on return nothing is in flight and the log is empty.
bool listening(UsbBench& bench, EventLog& log) {
    return plugUntilHeard(bench, log) && settle(bench, log);
}

// Waits until condition holds; false if it did not within kPatience.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts monitor and waits until its thread has its listener up, beside the
// others already listening. Every start that announcements follow goes
// through here: see UsbBench::listeners() for why none may overlap a start.
bool startListening(UsbBench& bench, TilloroUsbHotplug& monitor, std::size_t others = 0) {
    monitor.start();
    return !kMonitorReportsEvents || eventually([&] { return bench.listeners() == others + 1; });
}

// One full round first, so that whatever the platform sets up on first use
// (the test bed's sockets, the window class) is counted in a baseline.
void warmUp(UsbBench& bench) {
    RecordingMonitor monitor;
    ASSERT_TRUE(startListening(bench, monitor));
    if (kMonitorReportsEvents) {
        ASSERT_TRUE(listening(bench, monitor));
    }
    monitor.stop();
}

void stopWithoutStartDoesNothing(UsbBench& bench) {
    ASSERT_NO_FATAL_FAILURE(warmUp(bench));
    const std::size_t footprint = bench.footprint();
    RecordingMonitor monitor;
    EXPECT_FALSE(monitor.isStarted());
    monitor.stop();
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_EQ(bench.footprint(), footprint);
}

void plugAndUnplugReachOnEventOnTheMonitorThread(UsbBench& bench) {
    RecordingMonitor monitor;
    ASSERT_TRUE(startListening(bench, monitor));
    EXPECT_TRUE(monitor.isStarted());
    ASSERT_TRUE(plugUntilHeard(bench, monitor));
    bench.unplug();
    ASSERT_TRUE(monitor.waitFor(UsbDeviceRemoved, 1));

    const std::vector<EventRecord> records = monitor.records();
    for (const EventRecord& record : records) {
        EXPECT_NE(record.thread, std::this_thread::get_id());
        EXPECT_EQ(record.thread, records.front().thread);
    }

    // Once settled, each announcement is one event, in order.
    ASSERT_TRUE(settle(bench, monitor));
    bench.unplug();
    bench.plug();
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(monitor.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));

    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(records.front().threadEnded());
}

void startTwiceEndsTheFirstThreadBeforeTheSecond(UsbBench& bench) {
    RecordingMonitor monitor;
    ASSERT_TRUE(startListening(bench, monitor));
    ASSERT_TRUE(plugUntilHeard(bench, monitor));
    const EventRecord first = monitor.first();
    ASSERT_TRUE(settle(bench, monitor));

    ASSERT_TRUE(startListening(bench, monitor));
    EXPECT_TRUE(first.threadEnded());  // joined before the restart
    monitor.clear();
    ASSERT_TRUE(plugUntilHeard(bench, monitor));
    // A new thread. std::thread ids of ended threads may come back; the
    // native id cannot while first is kept.
    EXPECT_NE(monitor.first().nativeThread, first.nativeThread);
    EXPECT_FALSE(monitor.first().threadEnded());

    // One listener left: each announcement is heard once.
    ASSERT_TRUE(settle(bench, monitor));
    bench.unplug();
    bench.plug();
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(monitor.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));
}

void stopReleasesWhatTheMonitorHeld(UsbBench& bench) {
    ASSERT_NO_FATAL_FAILURE(warmUp(bench));
    const std::size_t footprint = bench.footprint();

    RecordingMonitor monitor;
    ASSERT_TRUE(startListening(bench, monitor));
    ASSERT_TRUE(plugUntilHeard(bench, monitor));
    const EventRecord heard = monitor.first();
    ASSERT_TRUE(settle(bench, monitor));
    EXPECT_GT(bench.footprint(), footprint);
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(heard.threadEnded());
    EXPECT_EQ(bench.footprint(), footprint);
}

void destroyingARunningMonitorStopsIt(UsbBench& bench) {
    ASSERT_NO_FATAL_FAILURE(warmUp(bench));
    const std::size_t footprint = bench.footprint();

    // Not derived from, so it may be destroyed running (see the header).
    auto monitor = std::make_unique<TilloroUsbHotplug>();
    monitor->start();
    ASSERT_TRUE(eventually([&] { return bench.footprint() > footprint; }));
    monitor.reset();
    EXPECT_EQ(bench.footprint(), footprint);
}

void stopRightAfterStartEndsTheThread(UsbBench& bench) {
    ASSERT_NO_FATAL_FAILURE(warmUp(bench));
    const std::size_t footprint = bench.footprint();

    RecordingMonitor monitor;
    std::vector<EventRecord> upBeforeStop;
    // A few monitors fully up before stop() first, then the quick rounds,
    // after which nothing is announced.
    for (int round = 0; kMonitorReportsEvents && round < 6; ++round) {
        ASSERT_TRUE(startListening(bench, monitor)) << "round " << round;
        monitor.clear();
        ASSERT_TRUE(plugUntilHeard(bench, monitor)) << "round " << round;
        upBeforeStop.push_back(monitor.first());
        ASSERT_TRUE(settle(bench, monitor)) << "round " << round;
        monitor.stop();
        ASSERT_EQ(bench.footprint(), footprint) << "round " << round;
    }
    for (int round = 0; round < 300; ++round) {
        monitor.start();
        monitor.stop();  // mostly before the thread listens
        ASSERT_EQ(bench.footprint(), footprint) << "round " << round;
    }
    for (int round = 0; round < 100; ++round) {
        TilloroUsbHotplug shortLived;
        shortLived.start();  // destroyed at once
    }
    EXPECT_EQ(bench.footprint(), footprint);
    for (const EventRecord& record : upBeforeStop) EXPECT_TRUE(record.threadEnded());
}

void stopInsideOnEventThrowsAndALaterStopCollects(UsbBench& bench) {
#if defined(_WIN32) && defined(__i386__)
    // The 32-bit TilloroEx.dll links its C++ runtime in, and its DWARF-2
    // unwinder knows only its own frames: the exception cannot reach this
    // program's catch, and the process ends (packaging/windows/README.txt).
    (void)bench;
    GTEST_SKIP() << "no C++ exception passes from the 32-bit TilloroEx.dll into a program";
#else
    std::mutex mutex;
    // By value and category name: on Windows TilloroEx.dll has a C++
    // runtime of its own, whose error categories are not this program's.
    int reported = 0;
    std::string category;
    bool armed = false;  // once the monitor listens, so that one plug() is in flight
    bool tried = false;
    RecordingMonitor monitor([&](RecordingMonitor& self, TilloroUsbEvent) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed || tried) return;
        tried = true;
        try {
            self.stop();
        } catch (const std::system_error& error) {
            reported = error.code().value();
            category = error.code().category().name();
        }
    });
    ASSERT_TRUE(startListening(bench, monitor));
    ASSERT_TRUE(listening(bench, monitor));
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
    }
    bench.plug();
    ASSERT_TRUE(monitor.waitFor(UsbDeviceArrived, 1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(tried);
        EXPECT_EQ(reported, static_cast<int>(std::errc::resource_deadlock_would_occur));
        EXPECT_EQ(category, "generic");
    }

    // The thread was asked to end; the controlling thread collects it.
    EXPECT_TRUE(monitor.isStarted());
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(monitor.first().threadEnded());
#endif
}

void baseClassMonitorRunsAndStops(UsbBench& bench) {
    // A recording monitor beside it shows when the events have been heard.
    RecordingMonitor witness;
    TilloroUsbHotplug monitor;
    ASSERT_TRUE(startListening(bench, monitor));
    ASSERT_TRUE(startListening(bench, witness, 1));
    ASSERT_TRUE(plugUntilHeard(bench, witness));
    bench.unplug();
    ASSERT_TRUE(witness.waitFor(UsbDeviceRemoved, 1));
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
}

void twoMonitorsHearEachEventOnceOnTheirOwnThreads(UsbBench& bench) {
    RecordingMonitor a;
    RecordingMonitor b;
    ASSERT_TRUE(startListening(bench, a));
    ASSERT_TRUE(startListening(bench, b, 1));
    ASSERT_TRUE(plugUntilHeard(bench, a));
    ASSERT_TRUE(plugUntilHeard(bench, b));
    ASSERT_TRUE(settle(bench, a));
    ASSERT_TRUE(b.waitFor(UsbDeviceRemoved, 1));
    b.clear();

    bench.unplug();
    bench.plug();
    ASSERT_TRUE(a.waitFor(UsbDeviceArrived, 1));
    ASSERT_TRUE(b.waitFor(UsbDeviceArrived, 1));
    EXPECT_EQ(a.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));
    EXPECT_EQ(b.events(), (Events{UsbDeviceRemoved, UsbDeviceArrived}));

    const std::vector<EventRecord> fromA = a.records();
    const std::vector<EventRecord> fromB = b.records();
    ASSERT_EQ(fromA.size(), 2u);
    ASSERT_EQ(fromB.size(), 2u);
    EXPECT_EQ(fromA[0].thread, fromA[1].thread);
    EXPECT_EQ(fromB[0].thread, fromB[1].thread);
    EXPECT_NE(fromA[0].thread, fromB[0].thread);

    // Stopping one leaves the other listening.
    a.stop();
    EXPECT_TRUE(fromA[0].threadEnded());
    b.clear();
    bench.unplug();
    EXPECT_TRUE(b.waitFor(UsbDeviceRemoved, 1));
}

void theEventDeviceIsToldOnlyInsideOnEvent(UsbBench& bench) {
    // Inside onEvent() another thread asks the same monitor.
    std::mutex mutex;
    std::vector<bool> toldElsewhere;
    RecordingMonitor monitor([&](RecordingMonitor& self, TilloroUsbEvent) {
        bool told = true;
        std::thread([&] { told = self.device() != nullptr; }).join();
        std::lock_guard<std::mutex> lock(mutex);
        toldElsewhere.push_back(told);
    });
    EXPECT_EQ(monitor.device(), nullptr);  // not started
    ASSERT_TRUE(startListening(bench, monitor));
    ASSERT_TRUE(plugUntilHeard(bench, monitor));
    EXPECT_EQ(monitor.device(), nullptr);  // running, on the controlling thread

    // The bench's printer is a USB device the platform names.
    const EventRecord heard = monitor.first();
    EXPECT_TRUE(heard.device.known);
    monitor.stop();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(toldElsewhere.empty());
    for (bool told : toldElsewhere) EXPECT_FALSE(told);
}

struct Scenario {
    const char* name;
    void (*run)(UsbBench&);
    bool needsEvents;  // skipped where the monitor reports nothing
};

const Scenario kScenarios[] = {
    {"StopWithoutStartDoesNothing", stopWithoutStartDoesNothing, false},
    {"PlugAndUnplugReachOnEventOnTheMonitorThread", plugAndUnplugReachOnEventOnTheMonitorThread,
     true},
    {"StartTwiceEndsTheFirstThreadBeforeTheSecond", startTwiceEndsTheFirstThreadBeforeTheSecond,
     true},
    {"StopReleasesWhatTheMonitorHeld", stopReleasesWhatTheMonitorHeld, true},
    {"DestroyingARunningMonitorStopsIt", destroyingARunningMonitorStopsIt, true},
    {"StopRightAfterStartEndsTheThread", stopRightAfterStartEndsTheThread, false},
    {"StopInsideOnEventThrowsAndALaterStopCollects", stopInsideOnEventThrowsAndALaterStopCollects,
     true},
    {"BaseClassMonitorRunsAndStops", baseClassMonitorRunsAndStops, true},
    {"TwoMonitorsHearEachEventOnceOnTheirOwnThreads",
     twoMonitorsHearEachEventOnceOnTheirOwnThreads, true},
    {"TheEventDeviceIsToldOnlyInsideOnEvent", theEventDeviceIsToldOnlyInsideOnEvent, true},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class Hotplug : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        bench_ = std::make_unique<UsbBench>();
        ASSERT_EQ(bench_->problem(), "");
    }

    std::unique_ptr<UsbBench> bench_;
};

TEST_P(Hotplug, Scenario) {
    if (GetParam().needsEvents && !kMonitorReportsEvents) {
        GTEST_SKIP() << "this build's monitor reports no events";
    }
    GetParam().run(*bench_);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Hotplug, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
