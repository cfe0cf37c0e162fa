/*
 * Bounds a blocking name lookup by running it on a detached thread and waiting for its result on a
 * condition variable. If the time runs out, the caller leaves with an empty result while the
 * lookup carries on.
 */
#include "resolve_within.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tilloro::address {

platform::Resolved resolveWithin(const std::string& host, int timeoutMs, bool& timedOut) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        platform::Resolved result;
    };
    // Caller and thread each hold a reference, so a late answer still has somewhere to go.
    auto shared = std::make_shared<Shared>();
    timedOut = false;
    std::thread([shared, host] {
        platform::Resolved result = platform::resolveHost(host);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    // Testing finished covers an answer that arrives before the wait begins.
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                               [&] { return shared->finished; })) {
        timedOut = true;
        return {};
    }
    return shared->result;
}

}  // namespace tilloro::address
