// BSD sockets behind the network seam (Linux and other POSIX systems).
#include "net_socket.h"

#include <cstring>
#include <string>

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>  // SIOCOUTQ
#endif

#include "posix_io.h"

namespace tilloro::driver::net {

// POSIX sockets need no set-up, so starting always succeeds and stopping has nothing to undo.
bool startSocketLayer() { return true; }
void stopSocketLayer() {}

// Non-blocking from the start, so that a connect cannot wait longer than the caller allows.
// Setting close-on-exec in the same call leaves no moment in which a program started by another
// thread could inherit the socket.
Socket openStreamSocket(int family, int protocol) {
    int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return s >= 0 ? s : kInvalidSocket;
}

void closeSocket(Socket s) {
    if (s >= 0) close(s);
}

static bool setIntOption(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0;
}

bool setNoDelay(Socket s, bool on) { return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// While held, TCP keeps back a segment that is not full; letting go sends what is left. False
// tells the caller that nothing is being held.
bool holdPartialSegments(Socket s, bool hold) {
#ifdef TCP_CORK
    return setIntOption(s, IPPROTO_TCP, TCP_CORK, hold ? 1 : 0);
#else
    (void)s;
    (void)hold;
    return false;
#endif
}

// Keeps little unsent data in the kernel: with TCP_NOTSENT_LOWAT the socket is not reported
// writable while too much is unsent. The fallback bounds the whole send buffer, which also holds
// bytes sent but not yet acknowledged.
SendLimits limitUnsentBytes(Socket s) {
#ifdef TCP_NOTSENT_LOWAT
    setIntOption(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, kUnsentLimitBytes);
#else
    setIntOption(s, SOL_SOCKET, SO_SNDBUF, kUnsentLimitBytes);
#endif
    SendLimits limits;
    limits.maxSend = kUnsentLimitBytes;
    return limits;
}

// The kernel counts what is not acknowledged itself (SIOCOUTQ).
long outstandingBytes(Socket s, std::uint64_t) {
#ifdef SIOCOUTQ
    int queued = 0;
    if (ioctl(s, SIOCOUTQ, &queued) == 0) return queued;
#else
    (void)s;
#endif
    // Unknown, which is different from 0, where nothing is outstanding.
    return -1;
}

void enableKeepAlive(Socket s, const KeepAlive& k) {
    setIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    setIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, k.idleS);
#endif
#ifdef TCP_KEEPINTVL
    setIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, k.intervalS);
#endif
#ifdef TCP_KEEPCNT
    setIntOption(s, IPPROTO_TCP, TCP_KEEPCNT, k.count);
#endif
#ifdef TCP_USER_TIMEOUT
    // Written bytes unacknowledged this long end the connection (and a
    // keep-alive probe unanswered as long).
    if (k.userTimeoutMs > 0) setIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, k.userTimeoutMs);
#endif
}

// Linux reports a refused or unreachable connect as such at once.
void prepareConnect(Socket, int) {}

// Returns 1 when connected at once, 0 when waitConnect() has to follow, and -1 with errno set on
// failure.
int startConnect(Socket s, const sockaddr* address, int addressLength) {
    if (connect(s, address, static_cast<socklen_t>(addressLength)) == 0) return 1;
    // EINTR: the connect goes on asynchronously, as if it were in progress.
    return (errno == EINPROGRESS || errno == EINTR) ? 0 : -1;
}

// Becoming writable only means the connect has ended; pendingError() then tells whether it
// succeeded.
int waitConnect(Socket s, int timeoutMs) { return posixio::waitReady(s, POLLOUT, timeoutMs); }

// Reading SO_ERROR also clears it, so a second call would report 0 for the same failure.
int pendingError(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int waitSocket(Socket s, bool forWrite, int timeoutMs) {
    return posixio::waitReady(s, forWrite ? POLLOUT : POLLIN, timeoutMs);
}

// MSG_DONTWAIT: on Linux the connected socket itself may wait (see
// connected()); these never do.
#ifdef MSG_DONTWAIT
constexpr int kNoWait = MSG_DONTWAIT;
#else
constexpr int kNoWait = 0;
#endif

// May send fewer bytes than asked; a full buffer gives -1, which wouldBlock() recognises.
// MSG_NOSIGNAL makes a connection closed by the peer fail with EPIPE instead of raising SIGPIPE,
// which ends the process by default.
int sendSome(Socket s, const char* data, int length) {
    for (;;) {
        ssize_t n = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL | kNoWait);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// 0 means the peer has ended its stream; no data yet is -1 with wouldBlock() true.
int recvSome(Socket s, char* buffer, int length) {
    for (;;) {
        ssize_t n = recv(s, buffer, static_cast<size_t>(length), kNoWait);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// The socket is made blocking because a receive timeout has no effect on a non-blocking one. This
// has to follow the connect, which relies on not blocking.
void connected(Socket s) {
    if (!kReceiveWithTimeout) return;
    const int flags = fcntl(s, F_GETFL);
    if (flags >= 0) fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
}

// Splits the time as the option wants it: 2500 ms become 2 s and 500000 us. A timeout of 0 would
// mean waiting without limit.
bool setReceiveTimeout(Socket s, int timeoutMs) {
    timeval wait{};
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

// A signal is not retried here, as that would start the full timeout again; the caller learns of
// it from interrupted(), and of a timeout from wouldBlock().
int recvWaiting(Socket s, char* buffer, int length) {
    const ssize_t n = recv(s, buffer, static_cast<size_t>(length), 0);
    return n >= 0 ? static_cast<int>(n) : -1;
}

// This and the next two read errno, so they must be asked before another call changes it.
bool interrupted() { return errno == EINTR; }

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

int lastSocketError() { return errno; }

// Ends only the sending side: the peer sees the end of the stream after the queued bytes, and its
// answers can still be received.
void shutdownSend(Socket s) { shutdown(s, SHUT_WR); }

}  // namespace tilloro::driver::net
