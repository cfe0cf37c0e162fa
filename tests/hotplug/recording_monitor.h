// A hot-plug monitor that records every onEvent() call with the thread it
// ran on, and lets the test thread wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TilloroEx.h"

#if defined(_WIN32)
#include <windows.h>
inline unsigned long currentNativeThread() { return GetCurrentThreadId(); }
#else
#include <unistd.h>
inline unsigned long currentNativeThread() { return static_cast<unsigned long>(gettid()); }
#endif

// Bounded waits only: generous, so a slow machine passes, and never used to
// judge speed.
constexpr std::chrono::seconds kPatience{20};

struct EventRecord {
    TilloroUsbEvent event;
    std::thread::id thread;
    unsigned long nativeThread;
};

// Events as the monitor's thread reported them.
class EventLog {
public:
    void add(TilloroUsbEvent event) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({event, std::this_thread::get_id(), currentNativeThread()});
        changed_.notify_all();
    }

    std::vector<EventRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    std::vector<TilloroUsbEvent> events() const {
        std::vector<TilloroUsbEvent> result;
        for (const EventRecord& record : records()) result.push_back(record.event);
        return result;
    }

    std::size_t count(TilloroUsbEvent event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(event);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

    // True once at least n events of this kind were recorded; false if
    // that did not happen within timeout.
    bool waitFor(TilloroUsbEvent event, std::size_t n,
                 std::chrono::milliseconds timeout = kPatience) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(event) >= n; });
    }

private:
    std::size_t countLocked(TilloroUsbEvent event) const {
        std::size_t n = 0;
        for (const EventRecord& record : records_) n += record.event == event ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EventRecord> records_;
};

// A monitor with its own log, used as the header advises: it stops in its
// destructor, before its members go.
class RecordingMonitor : public TilloroUsbHotplug, public EventLog {
public:
    // Runs on the monitor's thread before the event is recorded.
    using Action = std::function<void(RecordingMonitor&, TilloroUsbEvent)>;

    RecordingMonitor() = default;
    explicit RecordingMonitor(Action action) : action_(std::move(action)) {}
    ~RecordingMonitor() override { stop(); }

protected:
    void onEvent(TilloroUsbEvent event) override {
        if (action_) action_(*this, event);
        add(event);
    }

private:
    Action action_;
};

// A monitor that logs into a log the test owns and leaves stopping to the
// base destructor.
class LoggingMonitor : public TilloroUsbHotplug {
public:
    explicit LoggingMonitor(EventLog& log) : log_(log) {}

protected:
    void onEvent(TilloroUsbEvent event) override { log_.add(event); }

private:
    EventLog& log_;
};
