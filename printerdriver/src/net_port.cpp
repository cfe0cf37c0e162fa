// The network back end: a printer's raw TCP port (usually 9100).
//
// Written once for every platform over the socket seam of net_socket.h.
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
            const int n = net::sendSome(socket_, bytes, count);
            if (n > 0) return n;
            return n == 0 || net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
        auto waitWritable = [this](int waitMs) { return net::waitSocket(socket_, true, waitMs); };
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
    // Reads and drops whatever the printer has sent; false once the
    // printer has closed its side or the connection failed.
    bool discardInput() {
        char scratch[4096];
        for (;;) {
            int n = net::recvSome(socket_, scratch, sizeof scratch);
            if (n > 0) continue;
            return n < 0 && net::wouldBlock();
        }
    }

    // A plain close with unread input makes TCP send a reset, and a reset
    // can destroy the end of the job still on its way to the printer. So:
    // drop pending input, announce the end of the job, let the printer
    // read it all and close its side (bounded by the I/O timeout), and
    // only then close.
    void closeGracefully() {
        if (discardInput()) {
            net::shutdownSend(socket_);
            Deadline deadline(timeoutMs_);
            while (!deadline.expired()) {
                if (net::waitSocket(socket_, false, deadline.remainingMs()) <= 0) break;
                if (!discardInput()) break;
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
