// The platform seam of the socket back ends: the few socket operations
// that differ between BSD sockets (posix/) and Winsock (win32/). The logic
// on top is written once: the TCP connect with a deadline in net_port.cpp,
// the Unix-domain socket's in posix/local_socket_posix.cpp,
// and what follows it (the bounded write and read of bounded_io.h, the
// graceful close) in stream_port.cpp, which reaches these through the
// StreamSocket of system_socket.h.
//
// No call here waits longer than the timeout it is given (calls that take
// none return at once, whatever the socket's mode), and nothing raises a
// signal.
#pragma once

#include <cstdint>

#include "net_progress.h"
#include "socket_api.h"  // the platform's socket declarations, Socket and kInvalidSocket

namespace tilloro::driver::net {

// Starts/stops the platform's socket layer (WSAStartup/WSACleanup on
// Windows, nothing on POSIX). Calls nest: each successful start is matched
// by one stop. Returns false if the layer cannot be started.
bool startSocketLayer();
void stopSocketLayer();

// A new non-blocking, non-inherited stream socket of the address family
// and protocol (0: the family's own, as for AF_UNIX), or kInvalidSocket.
// openTcpSocket is the one of TCP.
Socket openStreamSocket(int family, int protocol);
inline Socket openTcpSocket(int family) { return openStreamSocket(family, IPPROTO_TCP); }
void closeSocket(Socket s);

// Own a socket, or one start of the socket layer, until released, so that
// an open failing halfway (an exception from building its reason
// included) gives it back. Every socket transport's open uses them.
class SocketHold {
public:
    explicit SocketHold(Socket s) : socket_(s) {}
    ~SocketHold() {
        if (socket_ != kInvalidSocket) closeSocket(socket_);
    }
    SocketHold(const SocketHold&) = delete;
    SocketHold& operator=(const SocketHold&) = delete;
    Socket get() const { return socket_; }
    Socket release() {
        const Socket s = socket_;
        socket_ = kInvalidSocket;
        return s;
    }

private:
    Socket socket_;
};

// Holds a start of the socket layer made just before it (startSocketLayer
// returned true).
class SocketLayerHold {
public:
    SocketLayerHold() = default;
    ~SocketLayerHold() {
        if (held_) stopSocketLayer();
    }
    SocketLayerHold(const SocketLayerHold&) = delete;
    SocketLayerHold& operator=(const SocketLayerHold&) = delete;
    void release() { held_ = false; }

private:
    bool held_ = true;
};

// A numeric IPv4 or IPv6 address with a TCP port, ready for connect.
struct Address {
    int family = 0;
    int length = 0;
    alignas(8) unsigned char bytes[128] = {};
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes); }
};

// Parses a numeric address ("192.168.1.50", "::1", "fe80::1%eth0"). Host
// names are refused: resolving one could take longer than any timeout.
bool parseNumericAddress(const char* text, unsigned int port, Address& out);

// on: sends small writes at once (TCP_NODELAY), and sends at once what
// waits already. off: lets small writes wait for the acknowledgement of
// what went before, so that they leave joined into full segments (Nagle).
bool setNoDelay(Socket s, bool on);

// hold: the socket sends only full segments, keeping a partial last one
// back for the next write (TCP_CORK on Linux; the kernel sends it anyway
// after at most 200 ms). release: sends what waits at once. Returns false
// where the platform cannot hold segments back.
//
// kCoalesceSmallWrites (in the platform's socket_api.h) says whether the
// network back end uses it: the sockets keep TCP_NODELAY, and from the
// second write in a row on the socket holds partial segments, released
// when a read begins and at close, so a job written in small pieces
// leaves in full segments and a status query never waits for a delayed
// acknowledgement. Where it is false the socket sends every write at once.
bool holdPartialSegments(Socket s, bool hold);

// How much of a job may wait for the printer: the write hands over at most
// this much per send, and the socket is made to hold no more than about
// this much it has not sent (TCP_NOTSENT_LOWAT on Linux). A slow printer
// then frees room as it reads, instead of in the large steps a
// multi-megabyte send buffer gives, so "no room for one timeout" really
// means "the printer took nothing". On Windows the socket's own buffer is
// left to Windows' dynamic send buffering where the printer's progress can
// be seen (SIO_TCP_INFO), and the back end keeps what is handed over but
// not acknowledged at or below the limit itself; elsewhere (older Windows,
// Wine) the send buffer is fixed at the limit and each send hands over at
// most half of it, so that no send fills the buffer whole and waits for a
// delayed acknowledgement (KB823764). Returns the rules for the socket.
// The limit is kUnsentLimitBytes (net_progress.h).
SendLimits limitUnsentBytes(Socket s);

// The bytes handed to the socket (handed: all of them since the connect)
// that the printer has not acknowledged yet, sent or still queued, or -1
// where the platform cannot tell (Windows without SIO_TCP_INFO). A count
// going down is the printer taking bytes.
long outstandingBytes(Socket s, std::uint64_t handed);

// Before a connect: where the platform allows it, a refused or unreachable
// connect is to fail as such within timeoutMs rather than run into the
// timeout (Windows retries a SYN that met a reset, and ignores ICMP
// errors during a connect, unless told).
void prepareConnect(Socket s, int timeoutMs);

// How a connection finds a printer that went silent: keep-alive probes
// after idleS seconds without traffic, every intervalS, dead after count
// unanswered (5 + 4 x 2 = 13 s by default), and the longest written bytes
// may stay unacknowledged, userTimeoutMs (0: the connection's I/O timeout).
struct KeepAlive {
    int idleS = 5;
    int intervalS = 2;
    int count = 4;
    int userTimeoutMs = 0;
};

// Turns on keep-alive probes with these timings where the platform sets
// them per socket, and the user timeout where it has one (Linux
// TCP_USER_TIMEOUT).
void enableKeepAlive(Socket s, const KeepAlive& timings);

// Starts a connect. Returns 1 if connected already, 0 if in progress,
// -1 if it failed at once.
int startConnect(Socket s, const sockaddr* address, int addressLength);

// Waits up to timeoutMs for a connect in progress to finish, successfully
// or not. Returns 1 when finished, 0 on timeout, -1 on error.
int waitConnect(Socket s, int timeoutMs);

// The socket's pending error (SO_ERROR): 0 when the connect succeeded.
int pendingError(Socket s);

// Waits up to timeoutMs until s can be read (forWrite false) or written
// (true). Returns 1 when ready, 0 on timeout, -1 on error.
int waitSocket(Socket s, bool forWrite, int timeoutMs);

// One send/recv without waiting: the byte count (recv: 0 at end of
// stream), or -1 on failure. After -1, wouldBlock() tells whether the
// call merely found no room/no data.
int sendSome(Socket s, const char* data, int length);
int recvSome(Socket s, char* buffer, int length);
bool wouldBlock();

// Receiving with a timeout in one system call, where kReceiveWithTimeout
// (the platform's socket_api.h) says the platform has it: connected()
// turns the connected socket's own waiting on (every call above still
// returns at once), setReceiveTimeout sets how long recvWaiting may wait
// (timeoutMs > 0), and recvWaiting receives like recvSome but waits up to
// that long for the first byte: -1 with wouldBlock() when none came in
// time, -1 with interrupted() when a signal cut the wait short. Elsewhere
// a read polls, then receives.
void connected(Socket s);
bool setReceiveTimeout(Socket s, int timeoutMs);
int recvWaiting(Socket s, char* buffer, int length);
bool interrupted();

// The system error of the socket call that failed last on this thread
// (errno, WSAGetLastError), for codeForSystemError and systemErrorText.
int lastSocketError();

// Announces that nothing more will be sent (shutdown of the send side).
// A send waiting in another thread then fails at once.
void shutdownSend(Socket s);

}  // namespace tilloro::driver::net
