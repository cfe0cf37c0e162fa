// The network back end: a printer's raw TCP port (usually 9100).
//
// Written once for every platform over the socket seam of net_socket.h.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "backends.h"
#include "bounded_io.h"
#include "deadline.h"
#include "ipv4_text.h"
#include "last_error.h"
#include "net_socket.h"

namespace tilloro::driver {
namespace {

using net::Socket;

// "InitNetSev"/"CloseNetServ" state: the service holds one start of the
// socket layer; every open connection holds one more of its own, so a
// connection keeps working even if the service is stopped under it.
std::mutex serviceMutex;
bool serviceStarted = false;

// How often a wait looks at the socket's unacknowledged count, to see
// whether the printer is still taking bytes while there is no room yet.
constexpr int kProgressCheckMs = 50;

// Writes shorter than this coalesce while they follow each other.
constexpr int kCoalesceBelowBytes = 16 << 10;

// Notices the printer taking bytes of ours: the socket's count of
// unacknowledged bytes going down. Where the platform cannot count, no
// progress is ever seen and waits are bounded by the plain timeout.
class ProgressWatch {
public:
    explicit ProgressWatch(Socket s) : socket_(s), outstanding_(net::outstandingBytes(s)) {}

    // True while there is something whose going would count as progress.
    bool watching() const { return outstanding_ > 0; }

    // The longest single wait before looking again.
    int slice(int remainingMs) const {
        return watching() && remainingMs > kProgressCheckMs ? kProgressCheckMs : remainingMs;
    }

    // True if some of the outstanding bytes went since the last look.
    bool progressed() {
        const long now = net::outstandingBytes(socket_);
        const bool took = now >= 0 && now < outstanding_;
        outstanding_ = now;
        return took;
    }

private:
    const Socket socket_;
    long outstanding_;
};

// How the reasons name a printer: "network printer 10.1.2.3 port 9100",
// and the address that "tilloro status" takes for it.
struct PrinterName {
    std::string address;
    unsigned int port = 0;

    std::string what() const { return "network printer " + address + " port " + std::to_string(port); }
    std::string uri() const {
        const bool ipv6 = address.find(':') != std::string::npos;
        return "tcp://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    }
};

// The reason for a connection that failed with a system error.
void setConnectionError(const PrinterName& name, const char* doing, int error) {
    setLastError(codeForSystemError(error), name.what() + ": " + doing + " failed: " +
                                                systemErrorText(error));
}

class NetPort final : public Port {
public:
    NetPort(Socket socket, int timeoutMs, PrinterName name)
        : socket_(socket), timeoutMs_(timeoutMs), name_(std::move(name)) {}
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    ~NetPort() override {
        closeGracefully();
        net::stopSocketLayer();
    }

    int read(char* buffer, int length) override { return readWithin(buffer, length, timeoutMs_); }

    int readWithin(char* buffer, int length, int timeoutMs) override {
        holdSegments(false);  // a request written just before must leave now
        if (followsWrite_.load(std::memory_order_relaxed))
            followsWrite_.store(false, std::memory_order_relaxed);
        auto tryRecv = [this](char* bytes, int count) {
            const int n = net::recvSome(socket_, bytes, count);
            if (n > 0) return n;
            if (n == 0) return io::kClosed;
            return net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
        auto waitReadable = [this](int waitMs) { return net::waitSocket(socket_, false, waitMs); };
        io::Ending ending = io::Ending::Done;
        int got = 0;
        if (net::kReceiveWithTimeout && timeoutMs > 0 &&
            !reading_.exchange(true, std::memory_order_acquire)) {
            got = receiveWithin(buffer, length, timeoutMs, &ending);
            reading_.store(false, std::memory_order_release);
        } else {  // no timeout, or another thread is reading: poll, then receive
            got = io::readSome(buffer, length, timeoutMs, tryRecv, waitReadable, &ending,
                               io::First::Wait);
        }
        if (got < 0) {
            if (ending == io::Ending::Closed)
                setLastError(TL_ERROR_DISCONNECTED, name_.what() + " closed the connection");
            else
                setConnectionError(name_, "reading", net::lastSocketError());
        }
        return got;
    }

private:
    // A read that waits in recv() itself (kReceiveWithTimeout), under the
    // read rules of bounded_io.h. The socket's receive timeout is set only
    // when it differs from the last one; one reader at a time (reading_)
    // uses it, so no other reader's timeout can stretch this one's wait.
    int receiveWithin(char* buffer, int length, int timeoutMs, io::Ending* ending) {
        Deadline deadline(timeoutMs);
        for (int waitMs = timeoutMs;;) {
            if (waitMs != receiveTimeoutMs_) {
                if (!net::setReceiveTimeout(socket_, waitMs)) {
                    *ending = io::Ending::Failed;
                    return -1;
                }
                receiveTimeoutMs_ = waitMs;
            }
            const int n = net::recvWaiting(socket_, buffer, length);
            if (n > 0) return n;
            if (n == 0) {
                *ending = io::Ending::Closed;
                return -1;
            }
            if (!net::wouldBlock() && !net::interrupted()) {
                *ending = io::Ending::Failed;
                return -1;
            }
            waitMs = deadline.remainingMs();
            if (waitMs == 0) {
                *ending = io::Ending::TimedOut;
                return 0;
            }
        }
    }

    // Switches between sending every write at once and holding partial
    // segments back for the writes that follow (see holdPartialSegments).
    // Only a change of mode costs a system call. The mutex keeps the
    // recorded mode true to the socket when a reader and a writer switch
    // at the same time: a socket left holding while recorded as sending
    // could keep a status request back for up to 200 ms.
    void holdSegments(bool hold) {
        if (!net::kCoalesceSmallWrites || holding_.load(std::memory_order_acquire) == hold) return;
        std::lock_guard<std::mutex> lock(modeMutex_);
        if (holding_.load(std::memory_order_relaxed) == hold) return;
        if (net::holdPartialSegments(socket_, hold)) holding_.store(hold, std::memory_order_release);
    }

    void writeFailed(io::Ending ending) {
        if (ending == io::Ending::TimedOut)
            setLastError(TL_ERROR_TIMED_OUT,
                         "the printer took no data for " + std::to_string(timeoutMs_) +
                             " ms: is it out of paper, open or offline? (tilloro status " +
                             name_.uri() + ")");
        else
            setConnectionError(name_, "sending", net::lastSocketError());
    }

    auto sender() {
        return [this](const char* bytes, int count) {
            const int n = net::sendSome(socket_, bytes, std::min(count, net::kUnsentLimitBytes));
            if (n > 0) return n;
            return n == 0 || net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
    }

    // No room yet: wait for room, but a printer that is reading what was
    // sent already is progress too, even before room appears.
    auto writableWait() {
        return [this](int waitMs) {
            ProgressWatch watch(socket_);
            Deadline deadline(waitMs);
            for (;;) {
                const int ready = net::waitSocket(socket_, true, watch.slice(deadline.remainingMs()));
                if (ready != 0) return ready;
                if (watch.watching() && watch.progressed()) return io::kProgressed;
                if (deadline.expired()) return 0;
            }
        };
    }

public:
    // The first write after a read (a status request, or the start of a
    // job) leaves at once; from the second small write in a row on, the
    // socket holds partial segments until the next read, a large write or
    // the close sends what waits. So a request-and-answer loop never
    // switches modes, a job written in small pieces leaves in full
    // segments, and nothing here waits for an acknowledgement. A large
    // write is full segments already: holding its tail back gains nothing,
    // and Linux can then miss the wake-up for room under the unsent limit
    // (a wait would run to its progress check, 50 ms).
    int write(const char* data, int length) override {
        if (length >= kCoalesceBelowBytes)
            holdSegments(false);
        else if (followsWrite_.load(std::memory_order_relaxed))
            holdSegments(true);
        if (!followsWrite_.load(std::memory_order_relaxed))
            followsWrite_.store(true, std::memory_order_relaxed);
        io::Ending ending = io::Ending::Done;
        const int sent = io::writeAll(data, length, timeoutMs_, sender(), writableWait(), &ending);
        if (sent < length) writeFailed(ending);
        return sent;
    }

private:
    // Reads and drops what the printer has sent, until nothing more is
    // there or the deadline passes (a printer may send without pause);
    // false once the printer has closed its side or the connection failed.
    bool discardInput(const Deadline& deadline) {
        char scratch[4096];
        do {
            const int n = net::recvSome(socket_, scratch, sizeof scratch);
            if (n <= 0) return n < 0 && net::wouldBlock();
        } while (!deadline.expired());
        return true;
    }

    // A plain close with unread input makes TCP send a reset, and a reset
    // can destroy the end of the job still on its way to the printer. So:
    // drop pending input, announce the end of the job, let the printer
    // read it all and close its side, and only then close. Every step is
    // bounded by one deadline of the I/O timeout, which restarts only while
    // the printer keeps taking bytes of the job, never for its input.
    void closeGracefully() {
        Deadline deadline(timeoutMs_);
        holdSegments(false);
        if (discardInput(deadline)) {
            net::shutdownSend(socket_);
            ProgressWatch watch(socket_);
            while (!deadline.expired()) {
                const int slice = watch.slice(deadline.remainingMs());
                const int ready = net::waitSocket(socket_, false, slice);
                if (ready < 0) break;
                if (ready > 0 && !discardInput(Deadline(slice))) break;  // the printer closed
                if (watch.watching() && watch.progressed()) deadline = Deadline(timeoutMs_);
            }
        }
        net::closeSocket(socket_);
    }

    const Socket socket_;
    const int timeoutMs_;
    const PrinterName name_;
    std::mutex modeMutex_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> reading_{false};  // a read waits in recv() (receiveWithin)
    int receiveTimeoutMs_ = 0;          // the socket's receive timeout; only while reading_
    // Whether the last call was a write. Shared by a reader and a writer
    // thread it only steers when to coalesce; holding_ stays exact.
    std::atomic<bool> followsWrite_{false};
};

// Owns a socket, or one start of the socket layer, until released, so
// that an open failing halfway (an exception from building its reason
// included) gives it back.
class SocketHold {
public:
    explicit SocketHold(Socket s) : socket_(s) {}
    ~SocketHold() {
        if (socket_ != net::kInvalidSocket) net::closeSocket(socket_);
    }
    SocketHold(const SocketHold&) = delete;
    SocketHold& operator=(const SocketHold&) = delete;
    Socket get() const { return socket_; }
    Socket release() {
        const Socket s = socket_;
        socket_ = net::kInvalidSocket;
        return s;
    }

private:
    Socket socket_;
};

class SocketLayerHold {
public:
    SocketLayerHold() = default;
    ~SocketLayerHold() {
        if (held_) net::stopSocketLayer();
    }
    SocketLayerHold(const SocketLayerHold&) = delete;
    SocketLayerHold& operator=(const SocketLayerHold&) = delete;
    void release() { held_ = false; }

private:
    bool held_ = true;
};

// The reason for a connect that failed with error (not a timeout).
void connectFailed(const PrinterName& name, int error) {
    const int code = codeForSystemError(error);
    if (code == TL_ERROR_REFUSED)
        setLastError(code, name.what() + " refused the connection: is " + std::to_string(name.port) +
                               " the printer's raw port (usually 9100)?");
    else if (code == TL_ERROR_UNREACHABLE)
        setLastError(code, name.what() + " cannot be reached (" + systemErrorText(error) +
                               "): is this computer on the printer's network?");
    else
        setConnectionError(name, "connecting", error);
}

// Connects within timeoutMs. Returns the connected socket or kInvalidSocket,
// with the reason recorded.
Socket connectWithin(const net::Address& address, int timeoutMs, const PrinterName& name) {
    SocketHold hold(net::openTcpSocket(address.family));
    const Socket s = hold.get();
    if (s == net::kInvalidSocket) {
        setConnectionError(name, "creating a socket", net::lastSocketError());
        return s;
    }
    Deadline deadline(timeoutMs);
    const int started = net::startConnect(s, address.get(), address.length);
    bool connected = started == 1;
    if (started < 0) {
        connectFailed(name, net::lastSocketError());
    } else if (started == 0) {
        const int finished = net::waitConnect(s, deadline.remainingMs());
        const int error = finished == 1 ? net::pendingError(s) : 0;
        connected = finished == 1 && error == 0;
        if (finished == 0)
            setLastError(TL_ERROR_TIMED_OUT, "no answer from " + name.what() + " within " +
                                                 std::to_string(timeoutMs) +
                                                 " ms: is it on and on this network?");
        else if (finished < 0)
            setConnectionError(name, "waiting for the connection", net::lastSocketError());
        else if (error != 0)
            connectFailed(name, error);
    }
    if (!connected) return net::kInvalidSocket;
    net::connected(s);
    net::setNoDelay(s, true);
    net::limitUnsentBytes(s);
    net::enableKeepAlive(s);
    return hold.release();
}

}  // namespace

void startNetworkService() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!serviceStarted) serviceStarted = net::startSocketLayer();
}

void stopNetworkService() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (serviceStarted) net::stopSocketLayer();
    serviceStarted = false;
}

PortPtr openNetwork(const char* address, unsigned int port, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = kDefaultIoTimeoutMs;
    PrinterName name{address, port};
    if (port < 1 || port > 65535) {
        setLastError(TL_ERROR_BAD_ARGUMENT, name.what() + ": the TCP port must be 1 to 65535");
        return nullptr;
    }
    net::Address parsed;
    if (!net::parseNumericAddress(address, port, parsed)) {
        // This entry takes numbers only; TilloroEx looks names up before it
        // calls it (TlOpenUriA/W with tcp://NAME).
        setLastError(TL_ERROR_BAD_ARGUMENT,
                     "\"" + name.address + "\" " +
                         (ipv4::looksNumeric(name.address)
                              ? "is no IPv4 address (write four decimal numbers 0 to 255, "
                                "e.g. 192.168.1.50)"
                              : "is not a numeric IPv4 or IPv6 address (this entry takes no host "
                                "names; TilloroEx looks one up in the address tcp://" +
                                    name.address + ")"));
        return nullptr;
    }
    if (!net::startSocketLayer()) {  // held by the connection
        setLastError(TL_ERROR_IO, name.what() + ": the system's socket layer cannot be started");
        return nullptr;
    }
    SocketLayerHold layer;
    SocketHold s(connectWithin(parsed, timeoutMs, name));
    if (s.get() == net::kInvalidSocket) return nullptr;
    PortPtr result(new (std::nothrow) NetPort(s.get(), timeoutMs, std::move(name)));
    if (!result) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory connecting to " + std::string(address));
        return nullptr;
    }
    s.release();  // the port closes it, and stops the layer
    layer.release();
    return result;
}

}  // namespace tilloro::driver
