// The hot-plug event source of a build without hot-plug support: it opens,
// reports no device event and returns from run() once woken.
#include "event_source.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace tilloro::hotplug {

namespace {

class NullEventSource final : public EventSource {
public:
    void run() override {
        std::unique_lock<std::mutex> lock(mutex_);
        woken_.wait(lock, [this] { return wakeRequested_; });
    }

    void wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeRequested_ = true;
        woken_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakeRequested_ = false;
};

}  // namespace

std::unique_ptr<EventSource> openEventSource(TilloroUsbHotplugPrivate&, EventSink&) {
    return std::unique_ptr<EventSource>(new (std::nothrow) NullEventSource);
}

}  // namespace tilloro::hotplug
