// The network back end: a printer's raw TCP port (usually 9100).
//
// Written once for every platform over the socket seam of net_socket.h.
#include <algorithm>
#include <mutex>
#include <new>

#include "backends.h"
#include "bounded_io.h"
#include "deadline.h"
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

class NetPort final : public Port {
public:
    NetPort(Socket socket, int timeoutMs) : socket_(socket), timeoutMs_(timeoutMs) {}
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    ~NetPort() override {
        closeGracefully();
        net::stopSocketLayer();
    }

    int write(const char* data, int length) override {
        auto trySend = [this](const char* bytes, int count) {
            const int n = net::sendSome(socket_, bytes, std::min(count, net::kUnsentLimitBytes));
            if (n > 0) return n;
            return n == 0 || net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
        // No room yet: wait for room, but a printer that is reading what
        // was sent already is progress too, even before room appears.
        auto waitWritable = [this](int waitMs) {
            ProgressWatch watch(socket_);
            Deadline deadline(waitMs);
            for (;;) {
                const int ready = net::waitSocket(socket_, true, watch.slice(deadline.remainingMs()));
                if (ready != 0) return ready;
                if (watch.watching() && watch.progressed()) return io::kProgressed;
                if (deadline.expired()) return 0;
            }
        };
        return io::writeAll(data, length, timeoutMs_, trySend, waitWritable);
    }

    int read(char* buffer, int length) override {
        auto tryRecv = [this](char* bytes, int count) {
            const int n = net::recvSome(socket_, bytes, count);
            if (n > 0) return n;
            // 0: the printer closed the connection.
            return n < 0 && net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
        auto waitReadable = [this](int waitMs) { return net::waitSocket(socket_, false, waitMs); };
        return io::readSome(buffer, length, timeoutMs_, tryRecv, waitReadable);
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
};

// Connects within timeoutMs. Returns the connected socket or invalidSocket.
Socket connectWithin(const net::Address& address, int timeoutMs) {
    Socket s = net::openTcpSocket(address.family);
    if (s == net::invalidSocket) return s;
    Deadline deadline(timeoutMs);
    int started = net::startConnect(s, address.get(), address.length);
    bool connected = started == 1;
    if (started == 0 && net::waitConnect(s, deadline.remainingMs()) == 1)
        connected = net::pendingError(s) == 0;
    if (!connected) {
        net::closeSocket(s);
        return net::invalidSocket;
    }
    net::setNoDelay(s);
    net::limitUnsentBytes(s);
    net::enableKeepAlive(s);
    return s;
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
    if (!net::startSocketLayer()) return nullptr;  // held by the connection
    net::Address parsed;
    Socket s = net::invalidSocket;
    if (port >= 1 && port <= 65535 && net::parseNumericAddress(address, port, parsed))
        s = connectWithin(parsed, timeoutMs);
    if (s == net::invalidSocket) {
        net::stopSocketLayer();
        return nullptr;
    }
    PortPtr result(new (std::nothrow) NetPort(s, timeoutMs));
    if (!result) {
        net::closeSocket(s);
        net::stopSocketLayer();
    }
    return result;
}

}  // namespace tilloro::driver
