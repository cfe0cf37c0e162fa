// A hot-plug monitor that records every onEvent() call with the thread it
// ran on, and lets the test thread wait for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// Tells whether the thread that made it has ended; while it is kept, the
// thread's native id is not given to another thread. Windows: a handle to
// the thread, signalled once it has ended. Linux: a flag set by a
// thread_local's destructor, which the thread runs on its way out, before
// anyone's join returns (thread ids there are not reused for a long while).
#if defined(_WIN32)
using ThreadEnd = std::shared_ptr<void>;

inline ThreadEnd currentThreadEnd() {
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                    SYNCHRONIZE, FALSE, 0);
    return ThreadEnd(thread, [](void* handle) { CloseHandle(handle); });
}

inline bool hasEnded(const ThreadEnd& thread) {
    return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
}
#else
using ThreadEnd = std::shared_ptr<const std::atomic<bool>>;

inline ThreadEnd currentThreadEnd() {
    struct Watch {
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        ~Watch() { ended->store(true); }
    };
    thread_local Watch watch;
    return watch.ended;
}

inline bool hasEnded(const ThreadEnd& thread) { return thread->load(); }
#endif

// A copy of what eventDevice() said, which lives only during onEvent().
struct DeviceRecord {
    bool known = false;  // eventDevice() was not null
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;
    std::string path;
    std::string address;

    static DeviceRecord of(const TilloroUsbDevice* device) {
        if (device == nullptr) return {};
        return {true, device->vendorId, device->productId, device->serialNumber, device->path,
                device->address};
    }
};

struct EventRecord {
    TilloroUsbEvent event;
    std::thread::id thread;
    unsigned long nativeThread;
    ThreadEnd threadEnd;
    DeviceRecord device;

    bool threadEnded() const { return hasEnded(threadEnd); }
};

// Events as the monitor's thread reported them.
class EventLog {
public:
    void add(TilloroUsbEvent event, const TilloroUsbDevice* device = nullptr) {
        DeviceRecord copy = DeviceRecord::of(device);
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({event, std::this_thread::get_id(), currentNativeThread(),
                            currentThreadEnd(), std::move(copy)});
        changed_.notify_all();
    }

    std::vector<EventRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // The first record; the log must not be empty.
    EventRecord first() const { return records().at(0); }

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

// A monitor with its own log of events and their devices. Like every
// derived monitor, it stops in its destructor, before its members and its
// part of the virtual table go.
class RecordingMonitor : public TilloroUsbHotplug, public EventLog {
public:
    // Runs on the monitor's thread before the event is recorded.
    using Action = std::function<void(RecordingMonitor&, TilloroUsbEvent)>;

    RecordingMonitor() = default;
    explicit RecordingMonitor(Action action) : action_(std::move(action)) {}
    ~RecordingMonitor() override { stop(); }

    // What eventDevice() says to the calling thread.
    const TilloroUsbDevice* device() const { return eventDevice(); }

protected:
    void onEvent(TilloroUsbEvent event) override {
        if (action_) action_(*this, event);
        add(event, eventDevice());
    }

private:
    Action action_;
};
