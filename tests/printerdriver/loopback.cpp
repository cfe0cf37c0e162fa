/*
 * Plays the printer's end of TCP connections for the tests, over Winsock or POSIX sockets.
 * Platform differences in closing a socket and switching its blocking mode sit in two small
 * helpers, so the rest is mostly shared. The timed operations (accepting, checking a connect,
 * receiving) first wait in one select-based helper and then make the socket call, so a silent peer
 * costs at most the given timeout. Sockets are plain handles which the caller closes; only the
 * listener closes its own.
 */
#include "loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace loopback {

#ifdef _WIN32
const Socket noSocket = INVALID_SOCKET;
using socklen_t = int;
static void closeRaw(Socket s) { closesocket(s); }
static void setNonBlocking(Socket s, bool on) {
    u_long v = on ? 1 : 0;
    ioctlsocket(s, FIONBIO, &v);
}
#else
const Socket noSocket = -1;
static void closeRaw(Socket s) { ::close(s); }
static void setNonBlocking(Socket s, bool on) {
    // The other status flags are read first and written back, so only the blocking mode changes.
    int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}
#endif

void startSockets() {
#ifdef _WIN32
    // A function-local static runs its initialiser once, even with several threads calling, so
    // every entry that creates a socket can call this freely.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// 1 if s is ready within timeoutMs (read or write), 0 if not.
static int waitFor(Socket s, bool write, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in the exception set, not as writable.
    // Watching it ends the wait at once instead of at the timeout.
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    // Split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(static_cast<int>(s) + 1, write ? nullptr : &set, write ? &set : nullptr,
                   &errors, &tv);
    // A failing select (-1) counts as not ready, just like a timeout.
    return n > 0 ? 1 : 0;
}

Listener::Listener(bool ipv6, int backlog) : socket_(noSocket), ipv6_(ipv6) {
    startSockets();
    Socket s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == noSocket) return;
    // Zeroed storage leaves the port at 0, which asks the system to pick a free one; getsockname
    // below reads back which.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        closeRaw(s);
        return;
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // Set only after every step has succeeded, so ok() is false after any failure.
    socket_ = s;
}

Listener::~Listener() {
    if (socket_ != noSocket) closeRaw(socket_);
}

Socket Listener::accept(int timeoutMs) {
    if (!waitFor(socket_, false, timeoutMs)) return noSocket;
    return ::accept(socket_, nullptr, nullptr);
}

unsigned short unusedPort() {
    Listener l;
    return l.port();  // closed again when l goes
}

Socket startConnect(unsigned short port) {
    startSockets();
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == noSocket) return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    setNonBlocking(s, true);
    // The result is not looked at: a non-blocking connect normally reports that it is still in
    // progress. connectedWithin finds the outcome later.
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

bool connectedWithin(Socket s, int timeoutMs) {
    if (!waitFor(s, true, timeoutMs)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Readiness only means the attempt has ended, for good or ill; SO_ERROR holds how.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error == 0;
}

void close(Socket s) {
    if (s != noSocket) closeRaw(s);
}

void resetOnClose(Socket s) {
    linger l{};
    l.l_onoff = 1;
    // Lingering for zero seconds makes the close drop unsent data as well as reset the connection.
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void resetAndClose(Socket s) {
    resetOnClose(s);
    closeRaw(s);
}

void shutdownSend(Socket s) {
#ifdef _WIN32
    shutdown(s, SD_SEND);
#else
    shutdown(s, SHUT_WR);
#endif
}

void setReceiveBuffer(Socket s, int bytes) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void Listener::setReceiveBuffer(int bytes) { loopback::setReceiveBuffer(socket_, bytes); }

bool sendAll(Socket s, const std::string& data) {
    // A send may take only part of the data, so the loop goes on from the first byte not yet
    // taken.
    size_t sent = 0;
    while (sent < data.size()) {
        int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

long long floodUntilClosed(Socket s, int maxMs) {
#ifdef _WIN32
    constexpr int kNoSignal = 0;
#else
    constexpr int kNoSignal = MSG_NOSIGNAL;
#endif
    // Several senders at once, in large blocks: faster than the other side
    // can read, so its input never runs dry.
    constexpr int kSenders = 3;
    // All bytes are equal, so partial sends and the interleaving of the senders do not alter the
    // stream's content.
    const std::string block(1 << 20, '\x12');
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::atomic<long long> sent{0};
    std::atomic<bool> gone{false};
    // Without this a sender could block in send past maxMs when the peer stops reading.
    setNonBlocking(s, true);
    auto send = [&] {
        while (!gone && std::chrono::steady_clock::now() < end) {
            int n = ::send(s, block.data(), static_cast<int>(block.size()), kNoSignal);
            if (n > 0) {
                sent += n;
                continue;
            }
#ifdef _WIN32
            if (WSAGetLastError() != WSAEWOULDBLOCK) gone = true;
#else
            // A full send buffer or an interrupted call is worth another try; other errors mean
            // the connection has gone, and the flag stops all the senders.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone = true;
#endif
            // Short waits let each sender look at the flag and the deadline again at least about
            // every 50 ms.
            waitFor(s, true, 50);
        }
    };
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) senders.emplace_back(send);
    for (auto& t : senders) t.join();
    setNonBlocking(s, false);
    return sent;
}

int recvSome(Socket s, std::string& out, int timeoutMs) {
    if (!waitFor(s, false, timeoutMs)) return -1;
    char buffer[65536];
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    return n < 0 ? -1 : n;
}

// The timeout applies to each gap between reads, not to the whole. maxBytes is checked between
// reads, so the last one can carry the result past it: with a limit of 10, a first read of 4096
// bytes returns all 4096.
std::string recvUntilClosed(Socket s, int idleTimeoutMs, size_t maxBytes) {
    std::string data;
    while (data.size() < maxBytes && recvSome(s, data, idleTimeoutMs) > 0) {
    }
    return data;
}

}  // namespace loopback
