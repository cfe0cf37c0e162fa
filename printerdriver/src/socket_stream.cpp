#include "socket_stream.h"

namespace tilloro::driver::net {
namespace {

// The result of a call of the socket seam that returned n (-1: failed,
// with the thread's socket error telling why).
SocketResult resultOf(int n) {
    SocketResult r;
    r.count = n < 0 ? -1 : n;
    if (n < 0) {
        r.error = lastSocketError();
        r.wouldBlock = wouldBlock();
        r.interrupted = interrupted();
    }
    return r;
}

}  // namespace

SocketStream::~SocketStream() {
    closeSocket(socket_);
    stopSocketLayer();
}

SocketResult SocketStream::send(const char* data, int length) {
    return resultOf(sendSome(socket_, data, length));
}

SocketResult SocketStream::receive(char* buffer, int length) {
    return resultOf(recvSome(socket_, buffer, length));
}

SocketResult SocketStream::wait(bool forWrite, int timeoutMs) {
    return resultOf(waitSocket(socket_, forWrite, timeoutMs));
}

SocketResult SocketStream::setReceiveTimeout(int timeoutMs) {
    return resultOf(net::setReceiveTimeout(socket_, timeoutMs) ? 0 : -1);
}

SocketResult SocketStream::receiveWaiting(char* buffer, int length) {
    return resultOf(recvWaiting(socket_, buffer, length));
}

void SocketStream::shutdownSend() { net::shutdownSend(socket_); }

}  // namespace tilloro::driver::net
