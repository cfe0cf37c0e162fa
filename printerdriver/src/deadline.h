// Timeouts: the documented default, and a point in time on the monotonic
// clock for operations that take several system calls but must finish
// within one timeout.
#pragma once

#include <chrono>
#include <climits>

namespace tilloro::driver {

// The driver's one I/O timeout default, in milliseconds: of serial,
// parallel and USB ports, whose opens carry none, and of network
// connections opened with a timeout of 0 or less.
constexpr int kDefaultIoTimeoutMs = 5000;

class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : end_(std::chrono::steady_clock::now() +
               std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0)) {}

    // Milliseconds left, rounded up so that a wait never ends early; 0 once
    // the deadline has passed.
    int remainingMs() const {
        auto left = end_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }

    bool expired() const { return remainingMs() == 0; }

    // A deadline not set yet (it reads no clock), for a loop that starts
    // its timeout only when it first has to wait; assign a real one then.
    static Deadline unset() { return Deadline(); }

private:
    Deadline() = default;

    std::chrono::steady_clock::time_point end_;
};

}  // namespace tilloro::driver
