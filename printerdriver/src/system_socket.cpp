#include "system_socket.h"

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

SystemSocket::~SystemSocket() {
    closeSocket(socket_);
    stopSocketLayer();
}

SocketResult SystemSocket::send(const char* data, int length) {
    return resultOf(sendSome(socket_, data, length));
}

SocketResult SystemSocket::receive(char* buffer, int length) {
    return resultOf(recvSome(socket_, buffer, length));
}

SocketResult SystemSocket::wait(bool forWrite, int timeoutMs) {
    return resultOf(waitSocket(socket_, forWrite, timeoutMs));
}

SocketResult SystemSocket::setReceiveTimeout(int timeoutMs) {
    return resultOf(net::setReceiveTimeout(socket_, timeoutMs) ? 0 : -1);
}

SocketResult SystemSocket::receiveWaiting(char* buffer, int length) {
    return resultOf(recvWaiting(socket_, buffer, length));
}

void SystemSocket::shutdownSend() { net::shutdownSend(socket_); }

}  // namespace tilloro::driver::net
