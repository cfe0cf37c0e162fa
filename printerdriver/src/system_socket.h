// A connected socket of the platform's socket layer (net_socket.h) as the
// StreamSocket a StreamPort runs on. The calls every stream socket has are
// here; a kind of socket that can also hold partial segments back or count
// what the peer has not acknowledged (TCP, net_port.cpp) overrides those.
#pragma once

#include <cstdint>

#include "net_socket.h"
#include "stream_socket.h"

namespace tilloro::driver::net {

class SystemSocket : public StreamSocket {
public:
    // Takes over socket and one start of the socket layer (startSocketLayer),
    // both given back by the destructor.
    explicit SystemSocket(Socket socket) : socket_(socket) {}
    ~SystemSocket() override;
    SystemSocket(const SystemSocket&) = delete;
    SystemSocket& operator=(const SystemSocket&) = delete;

    SocketResult send(const char* data, int length) override;
    SocketResult receive(char* buffer, int length) override;
    SocketResult wait(bool forWrite, int timeoutMs) override;
    SocketResult setReceiveTimeout(int timeoutMs) override;
    SocketResult receiveWaiting(char* buffer, int length) override;
    void shutdownSend() override;

    // A plain stream socket cannot do these.
    bool holdPartialSegments(bool) override { return false; }
    long outstandingBytes(std::uint64_t) override { return -1; }

protected:
    Socket socket() const { return socket_; }

private:
    const Socket socket_;
};

}  // namespace tilloro::driver::net
