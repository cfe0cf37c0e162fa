// The narrow interface between the rules of a stream-socket connection
// (stream_port.h) and the socket itself.
//
// A StreamSocket is one connected stream socket: TCP (net_port.cpp), a
// Unix-domain socket (posix/local_socket_posix.cpp), or any other stream
// the platform gives as a socket (SystemSocket, system_socket.h, is the
// platform's socket as one). Its operations are the only
// calls the connection's rules make once connected, so those rules (the
// coalescing of small writes, the two ways of reading, the progress watch,
// the graceful close) can be tested against a scripted fake as well as run
// on a real socket.
//
// No call waits longer than the timeout it is given; calls that take none
// return at once. None raises a signal or throws.
#pragma once

#include <cstdint>

#include "net_progress.h"

namespace tilloro::driver::net {

// What one call did. count >= 0: it worked (bytes moved, 0 from a receive
// being the end of the stream; a wait: 1 ready, 0 timed out). count < 0:
// it failed, and error is the system error (errno, WSAGetLastError), for
// codeForSystemError and systemErrorText.
struct SocketResult {
    int count = 0;
    int error = 0;
    bool wouldBlock = false;   // failed only because there was no room / no data yet
    bool interrupted = false;  // failed only because a signal cut a wait short
    bool failed() const { return count < 0; }
};

// What the socket's kind can do, fixed for the connection.
//   coalesceSmallWrites: holdPartialSegments works and the connection uses
//       it for jobs written in small pieces.
//   receiveWithTimeout: receiveWaiting waits in the receive itself, under
//       setReceiveTimeout; otherwise a read waits, then receives.
//   limits: how much one send may hand over (net_progress.h); the
//       defaults send as TCP does.
//   resetMeansUnread: the peer resets only when it closes with bytes of
//       ours unread (a Unix-domain socket), and its count of what is
//       outstanding says nothing after that: a reset at the close is the
//       end of the job lost, whatever the count.
//   unknownMeansUnread: outstandingBytes is 0 once the peer has read
//       everything and -1 while it has not (a Unix-domain socket, whose
//       SIOCOUTQ counts memory, not bytes): -1 there means bytes unread,
//       never "cannot tell".
struct StreamTraits {
    bool coalesceSmallWrites = false;
    bool receiveWithTimeout = false;
    SendLimits limits = SendLimits{};
    bool resetMeansUnread = false;
    bool unknownMeansUnread = false;
};

class StreamSocket {
public:
    virtual ~StreamSocket() = default;  // closes the socket

    // One send/receive without waiting. Interrupted calls are retried
    // inside; wouldBlock says there was no room / no data.
    virtual SocketResult send(const char* data, int length) = 0;
    virtual SocketResult receive(char* buffer, int length) = 0;

    // Waits up to timeoutMs until the socket can be read (forWrite false)
    // or written (true).
    virtual SocketResult wait(bool forWrite, int timeoutMs) = 0;

    // Where receiveWithTimeout holds: setReceiveTimeout sets how long
    // receiveWaiting may wait for the first byte (timeoutMs > 0; count 0
    // when set); receiveWaiting fails with wouldBlock when none came in
    // time, with interrupted when a signal cut the wait short.
    virtual SocketResult setReceiveTimeout(int timeoutMs) = 0;
    virtual SocketResult receiveWaiting(char* buffer, int length) = 0;

    // hold: the socket sends only full segments, keeping a partial last one
    // back for the next send; release: sends what waits at once. False
    // where the socket cannot (then nothing changed).
    virtual bool holdPartialSegments(bool hold) = 0;

    // The bytes handed to the socket (handed: all of them since the
    // connect) that the peer has not acknowledged, sent or still queued, or
    // -1 where the socket cannot tell. A count going down is the peer
    // taking bytes. Never a count of anything but bytes (a Unix socket's
    // SIOCOUTQ counts buffer memory: 0 there means all read, and any
    // other value is -1 here).
    virtual long outstandingBytes(std::uint64_t handed) = 0;

    // Announces that nothing more will be sent: a send waiting in another
    // thread then fails at once.
    virtual void shutdownSend() = 0;
};

}  // namespace tilloro::driver::net
