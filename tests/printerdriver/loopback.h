// Test-side TCP on loopback: a listener on an ephemeral port and a few
// blocking socket operations, for playing the printer against the driver.
// Works on POSIX and on Windows (Winsock).
#pragma once

#include <cstdint>
#include <string>

namespace loopback {

#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
extern const Socket noSocket;

// Starts Winsock for the test's own sockets (no-op elsewhere).
void startSockets();

// A listening socket on 127.0.0.1 (or ::1) with an ephemeral port.
class Listener {
public:
    explicit Listener(bool ipv6 = false, int backlog = 64);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return socket_ != noSocket; }
    unsigned short port() const { return port_; }
    const char* address() const { return ipv6_ ? "::1" : "127.0.0.1"; }

    // Waits up to timeoutMs for a connection; noSocket on timeout.
    Socket accept(int timeoutMs);

    // The receive buffer of the connections accepted from now on, as a
    // printer's small input buffer: set before they connect, it bounds the
    // window they offer from the start.
    void setReceiveBuffer(int bytes);

private:
    Socket socket_;
    unsigned short port_ = 0;
    bool ipv6_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
unsigned short unusedPort();

// A client connection started without waiting (for filling accept queues).
// Returns the socket; connectedWithin tells if it completed.
Socket startConnect(unsigned short port);
bool connectedWithin(Socket s, int timeoutMs);

void close(Socket s);
// Closes with SO_LINGER 0: the peer sees a reset.
void resetAndClose(Socket s);
// Sets SO_LINGER 0, so that the socket's close (later) sends a reset.
void resetOnClose(Socket s);
void shutdownSend(Socket s);
// Shrinks the receive buffer (before accept... or right after).
void setReceiveBuffer(Socket s, int bytes);

bool sendAll(Socket s, const std::string& data);
// Sends without pause until the peer is gone (reset or closed: never a
// signal) or maxMs have passed. Returns the bytes sent.
long long floodUntilClosed(Socket s, int maxMs);
// One recv waiting up to timeoutMs: bytes appended to out; returns the
// count, 0 at end of stream, -1 on timeout or error.
int recvSome(Socket s, std::string& out, int timeoutMs);
// Everything until the peer closes (or maxBytes, or an idle timeout).
std::string recvUntilClosed(Socket s, int idleTimeoutMs, size_t maxBytes = SIZE_MAX);

}  // namespace loopback
