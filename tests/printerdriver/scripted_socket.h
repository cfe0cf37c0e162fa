// A stream socket with a scripted printer behind it, for the stream port's
// rules without a network. It keeps a connected TCP socket's documented
// manners: a send takes what fits in the room there is and fails with "would
// block" when there is none; bytes handed over stay outstanding until the
// printer acknowledges them; a wait returns as soon as the socket is ready;
// a reset is reported by one receive and the stream reads as ended after
// it; a socket shut for sending polls writable; a signal can cut a waiting
// receive short.
//
// The printer moves on whenever the socket is asked what is outstanding
// (onLook): the port asks at each of its progress checks.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include "stream_socket.h"

namespace scripted {

#ifdef _WIN32
constexpr int kReset = WSAECONNRESET;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
constexpr int kInterrupted = WSAEINTR;
#else
constexpr int kReset = ECONNRESET;
constexpr int kWouldBlock = EAGAIN;
constexpr int kInterrupted = EINTR;
#endif

// The printer, and what the socket did; shared by the test and the socket,
// every field under mutex.
struct Printer {
    std::mutex mutex;

    // Sending.
    long room = LONG_MAX;       // what the socket takes before it has no room
    int maxPerSend = INT_MAX;   // a send takes at most this (partial sends)
    int refuseEvery = 0;        // every n-th send finds no room all the same
    long failAfter = -1;        // sends fail with failWith once this much went
    int failWith = kReset;

    // Acknowledgements.
    bool counts = true;          // false: the socket cannot tell what is outstanding
    long unacknowledged = 0;
    long mostUnacknowledged = 0;
    std::function<void(Printer&)> onLook;  // the printer's pace

    // What the printer sends, and how it ends.
    std::string input;
    bool closed = false;             // it closed its side (read after input)
    int resetError = 0;              // it reset the connection (read after input)
    bool closesWhenShutDown = true;  // it closes once it has read our end of the job
    int interruptions = 0;           // waiting receives a signal cuts short (5 ms in)

    // What the socket did.
    std::string received;              // what the printer got, in order
    std::vector<int> sends;            // the length each accepted send handed over
    std::vector<std::string> calls;    // "hold", "release", "timeout N", "shutdown", "closed"
    bool shutDown = false;
    int readersWaiting = 0;            // calls waiting for input now

    // Acknowledges up to n of the outstanding bytes, freeing as much room.
    void acknowledge(long n) {
        n = std::min(n, unacknowledged);
        unacknowledged -= n;
        if (room != LONG_MAX) room += n;
    }
    std::vector<std::string> callsOf(const std::string& a, const std::string& b) {
        std::vector<std::string> picked;
        for (const std::string& c : calls)
            if (c == a || c == b) picked.push_back(c);
        return picked;
    }
};

class Socket final : public tilloro::driver::net::StreamSocket {
public:
    using Result = tilloro::driver::net::SocketResult;
    explicit Socket(std::shared_ptr<Printer> printer) : p_(std::move(printer)) {}
    ~Socket() override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        p_->calls.push_back("closed");
    }

    Result send(const char* data, int length) override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        ++sendCalls_;
        if (p_->shutDown || p_->resetError != 0) return failure(p_->resetError ? p_->resetError : kReset);
        const long sent = static_cast<long>(p_->received.size());
        if (p_->failAfter >= 0 && sent >= p_->failAfter) return failure(p_->failWith);
        long n = std::min<long>({static_cast<long>(length), p_->room, p_->maxPerSend});
        if (p_->failAfter >= 0) n = std::min(n, p_->failAfter - sent);
        if (n <= 0 || (p_->refuseEvery > 0 && sendCalls_ % p_->refuseEvery == 0))
            return wouldBlock();
        p_->received.append(data, static_cast<size_t>(n));
        p_->sends.push_back(static_cast<int>(n));
        if (p_->room != LONG_MAX) p_->room -= n;
        p_->unacknowledged += n;
        p_->mostUnacknowledged = std::max(p_->mostUnacknowledged, p_->unacknowledged);
        return {static_cast<int>(n), 0, false, false};
    }

    Result receive(char* buffer, int length) override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        return receiveNow(buffer, length);
    }

    Result wait(bool forWrite, int timeoutMs) override {
        if (!forWrite) return {waitReadable(timeoutMs) ? 1 : 0, 0, false, false};
        const bool ready = waitUntil(timeoutMs, [&] {
            return p_->room > 0 || p_->shutDown || p_->resetError != 0;
        });
        return {ready ? 1 : 0, 0, false, false};
    }

    Result setReceiveTimeout(int timeoutMs) override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        p_->calls.push_back("timeout " + std::to_string(timeoutMs));
        receiveTimeoutMs_ = timeoutMs;
        return {0, 0, false, false};
    }

    Result receiveWaiting(char* buffer, int length) override {
        bool interrupted = false;
        {
            std::lock_guard<std::mutex> lock(p_->mutex);
            interrupted = p_->interruptions > 0;
            if (interrupted) --p_->interruptions;
        }
        if (interrupted) {  // the signal comes a little into the wait
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return {-1, kInterrupted, false, true};
        }
        waitReadable(receiveTimeoutMs_);
        std::lock_guard<std::mutex> lock(p_->mutex);
        return receiveNow(buffer, length);
    }

    bool holdPartialSegments(bool hold) override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        p_->calls.push_back(hold ? "hold" : "release");
        return true;
    }

    long outstandingBytes(std::uint64_t) override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        if (p_->onLook) p_->onLook(*p_);
        return p_->counts ? p_->unacknowledged : -1;
    }

    void shutdownSend() override {
        std::lock_guard<std::mutex> lock(p_->mutex);
        p_->calls.push_back(p_->input.empty() ? "shutdown" : "shutdown with input unread");
        p_->shutDown = true;
        if (p_->closesWhenShutDown) p_->closed = true;
    }

private:
    static Result failure(int error) { return {-1, error, false, false}; }
    static Result wouldBlock() { return {-1, kWouldBlock, true, false}; }

    bool readable() const { return !p_->input.empty() || p_->closed || p_->resetError != 0; }

    Result receiveNow(char* buffer, int length) {  // under the mutex
        if (!p_->input.empty()) {
            const int n = std::min(length, static_cast<int>(p_->input.size()));
            std::copy(p_->input.begin(), p_->input.begin() + n, buffer);
            p_->input.erase(0, static_cast<size_t>(n));
            return {n, 0, false, false};
        }
        if (p_->resetError != 0) {  // reported once; the stream has ended then
            const int error = p_->resetError;
            p_->resetError = 0;
            p_->closed = true;
            return failure(error);
        }
        if (p_->closed) return {0, 0, false, false};
        return wouldBlock();
    }

    bool waitReadable(int timeoutMs) {
        {
            std::lock_guard<std::mutex> lock(p_->mutex);
            ++p_->readersWaiting;
        }
        const bool ready = waitUntil(timeoutMs, [&] { return readable(); });
        std::lock_guard<std::mutex> lock(p_->mutex);
        --p_->readersWaiting;
        return ready;
    }

    template <class Ready>
    bool waitUntil(int timeoutMs, Ready ready) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(p_->mutex);
                if (ready()) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const std::shared_ptr<Printer> p_;
    int sendCalls_ = 0;         // under the mutex
    int receiveTimeoutMs_ = 0;  // the port's reader only
};

}  // namespace scripted
