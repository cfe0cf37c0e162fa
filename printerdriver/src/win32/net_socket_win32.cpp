// Winsock behind the network seam (Windows).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "net_socket.h"

#include <cstring>
#include <string>

#include "sdk_values.h"

namespace tilloro::driver::net {
namespace {

using win32sdk::TcpInfoV0;

// The SYN's first retransmission wait for connects: Windows' default (3 s)
// would leave a refused connect (Windows retries a SYN that met a reset)
// to run into any timeout shorter than several seconds.
constexpr int kInitialRttMs = 250;

bool tcpInfo(Socket s, TcpInfoV0& info) {
    DWORD version = 0;
    DWORD returned = 0;
    return WSAIoctl(s, win32sdk::kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned,
                    nullptr, nullptr) == 0 &&
           returned >= sizeof info;
}

}  // namespace

bool startSocketLayer() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopSocketLayer() { WSACleanup(); }

// WSA_FLAG_NO_HANDLE_INHERIT is refused (WSAEINVAL) before Windows 7 SP1:
// there the socket is made inheritable and then marked not inherited.
Socket openStreamSocket(int family, int protocol) {
    SOCKET s = WSASocketW(family, SOCK_STREAM, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        s = WSASocketW(family, SOCK_STREAM, protocol, nullptr, 0, 0);
        if (s != INVALID_SOCKET)
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) return kInvalidSocket;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return kInvalidSocket;
    }
    return s;
}

void closeSocket(Socket s) {
    if (s != INVALID_SOCKET) closesocket(s);
}

static bool setIntOption(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool setNoDelay(Socket s, bool on) { return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool holdPartialSegments(Socket, bool) { return false; }

// Not used: kReceiveWithTimeout is false (a read polls, then receives).
void connected(Socket) {}
bool setReceiveTimeout(Socket, int) { return false; }
int recvWaiting(Socket, char*, int) { return -1; }
bool interrupted() { return false; }

// Winsock has no TCP_NOTSENT_LOWAT. Where SIO_TCP_INFO tells what the
// printer acknowledged, the socket keeps Windows' dynamic send buffering
// and the back end bounds what is outstanding (net_progress.h). Elsewhere
// (before Windows 10 1703; Wine) a send buffer of the limit bounds it, and
// each send hands over at most half of it: a send that fills the buffer
// whole waits for the printer's delayed acknowledgement (KB823764).
// (Winsock may buffer somewhat more than SO_SNDBUF, about one send more:
// KB214397.)
SendLimits limitUnsentBytes(Socket s) {
    SendLimits limits;
    TcpInfoV0 info{};
    if (tcpInfo(s, info)) {
        limits.maxSend = kUnsentLimitBytes;
        limits.boundByOutstanding = true;
        limits.limit = kUnsentLimitBytes;
    } else {
        setIntOption(s, SOL_SOCKET, SO_SNDBUF, kUnsentLimitBytes);
        limits.maxSend = kUnsentLimitBytes / 2;
    }
    return limits;
}

// What SIO_TCP_INFO's state says of our FIN (net_progress.h).
static OurFin ourFin(int state) {
    switch (state) {
    case win32sdk::kTcpFinWait1:
    case win32sdk::kTcpClosing:
    case win32sdk::kTcpLastAck:
        return OurFin::Unacknowledged;
    case win32sdk::kTcpFinWait2:
    case win32sdk::kTcpTimeWait:
        return OurFin::Acknowledged;
    default:
        return OurFin::NotSent;
    }
}

// -1 where the report is refused (Wine, before Windows 10 1703) or no
// longer given (it is not documented to answer once both sides closed).
long outstandingBytes(Socket s, std::uint64_t handed) {
    TcpInfoV0 info{};
    if (!tcpInfo(s, info)) return -1;
    return outstandingFromTcpReport(handed, info.BytesOut, info.BytesInFlight, ourFin(info.State));
}

// Both options are refused by Windows versions that lack them (and by
// Wine), which then connect as before.
void prepareConnect(Socket s, int timeoutMs) {
    setIntOption(s, IPPROTO_TCP, win32sdk::kTcpFailConnectOnIcmpError, 1);
    TCP_INITIAL_RTO_PARAMETERS rto{kInitialRttMs,
                   static_cast<UCHAR>(synRetransmissionsWithin(timeoutMs, kInitialRttMs))};
    if (rto.MaxSynRetransmissions == 0) rto.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
}

void enableKeepAlive(Socket s, const KeepAlive& k) {
    setIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    // First probe after the idle time, then at the interval: per socket in
    // seconds from Windows 10 1709 on, else (and under Wine, which lacks
    // them) through SIO_KEEPALIVE_VALS, in milliseconds.
    const bool perSocket = setIntOption(s, IPPROTO_TCP, win32sdk::kTcpKeepIdle, k.idleS) &&
                           setIntOption(s, IPPROTO_TCP, win32sdk::kTcpKeepIntvl, k.intervalS);
    if (!perSocket) {
        tcp_keepalive timings{1, static_cast<ULONG>(k.idleS) * 1000, static_cast<ULONG>(k.intervalS) * 1000};
        DWORD returned = 0;
        WSAIoctl(s, SIO_KEEPALIVE_VALS, &timings, sizeof timings, nullptr, 0, &returned, nullptr, nullptr);
    }
    // The probes' count from Windows 10 1703 on; before, Windows gives up
    // after 10 unanswered probes: an idle connection to a printer that is
    // gone is found dead within idle + 10 x interval (25 s with the
    // defaults 5 s and 2 s), else within idle + count x interval (13 s).
    setIntOption(s, IPPROTO_TCP, win32sdk::kTcpKeepCnt, k.count);
    // Written bytes unacknowledged this long end the connection (TCP_MAXRT,
    // whole seconds, rounded up; Windows Vista on). Without it Windows
    // retransmits as often as its own limit allows
    // (TcpMaxDataRetransmissions).
    if (k.userTimeoutMs > 0)
        setIntOption(s, IPPROTO_TCP, win32sdk::kTcpMaxRt, (k.userTimeoutMs + 999) / 1000);
}

int startConnect(Socket s, const sockaddr* address, int addressLength) {
    if (connect(s, address, addressLength) == 0) return 1;
    int error = WSAGetLastError();
    return (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) ? 0 : -1;
}

// select() on one socket: no descriptor limit applies on Windows.
static int selectOne(Socket s, bool read, bool write, bool except, int timeoutMs) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (read) FD_SET(s, &readSet);
    if (write) FD_SET(s, &writeSet);
    if (except) FD_SET(s, &exceptSet);
    if (timeoutMs < 0) timeoutMs = 0;
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr,
                   except ? &exceptSet : nullptr, &timeout);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

// A failed connect is reported in the exception set on Windows.
int waitConnect(Socket s, int timeoutMs) { return selectOne(s, false, true, true, timeoutMs); }

int pendingError(Socket s) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

int waitSocket(Socket s, bool forWrite, int timeoutMs) {
    return selectOne(s, !forWrite, forWrite, false, timeoutMs);
}

int sendSome(Socket s, const char* data, int length) {
    int n = send(s, data, length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int recvSome(Socket s, char* buffer, int length) {
    int n = recv(s, buffer, length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

int lastSocketError() { return WSAGetLastError(); }

void shutdownSend(Socket s) { shutdown(s, SD_SEND); }

}  // namespace tilloro::driver::net
