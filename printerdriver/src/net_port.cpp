// The network back end: a printer's raw TCP port (usually 9100).
//
// Written once for every platform over the socket seam of net_socket.h:
// the connect with its deadline and the TCP options here; what follows the
// connect is the stream port's (stream_port.h).
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "backends.h"
#include "deadline.h"
#include "ipv4_text.h"
#include "last_error.h"
#include "net_socket.h"
#include "printer_description.h"
#include "system_socket.h"
#include "transports.h"
#include "stream_port.h"

namespace tilloro::driver {
namespace {

using net::Socket;

// "InitNetSev"/"CloseNetServ" state: the service holds one start of the
// socket layer; every open connection holds one more of its own, so a
// connection keeps working even if the service is stopped under it.
std::mutex serviceMutex;
bool serviceStarted = false;

// A connected TCP socket: beyond what every stream socket does, it holds
// partial segments back (TCP_CORK) and counts the bytes the printer has
// not acknowledged (SIOCOUTQ, SIO_TCP_INFO).
class TcpStream final : public net::SystemSocket {
public:
    using SystemSocket::SystemSocket;
    bool holdPartialSegments(bool hold) override { return net::holdPartialSegments(socket(), hold); }
    long outstandingBytes(std::uint64_t handed) override {
        return net::outstandingBytes(socket(), handed);
    }
};

// How the reasons name a printer: "network printer 10.1.2.3:9100",
// and the address that "tilloro status" takes for it.
struct PrinterName {
    std::string address;
    unsigned int port = 0;

    std::string what() const { return tilloro::address::describeNetwork(address, port); }
    std::string uri() const {
        tilloro::address::PrinterAddress a;
        a.host = address;
        a.port = port;
        return tilloro::address::format(a);
    }
    PeerName peer() const {
        return {what(), uri(), PeerWords{"its network side acknowledged every byte", "acknowledged", "acknowledge"}};
    }
};

// The reason for a connection that failed with a system error.
void setConnectionError(const PrinterName& name, const char* doing, int error) {
    setStreamError(name.peer(), doing, error);
}

// The reason for a connect that failed with error (not a timeout).
void connectFailed(const PrinterName& name, int error) {
    const int code = codeForSystemError(error);
    if (code == TL_ERROR_REFUSED && name.port == 9100)
        setLastError(code, name.what() + " refused the connection: is the printer's raw port "
                                         "(9100) turned on in its network settings?");
    else if (code == TL_ERROR_REFUSED)
        setLastError(code, name.what() + " refused the connection: is " + std::to_string(name.port) +
                               " the printer's raw port (usually 9100)?");
    else if (code == TL_ERROR_UNREACHABLE)
        setLastError(code, name.what() + " cannot be reached (" + systemErrorText(error) +
                               "): is this computer on the printer's network?");
    else
        setConnectionError(name, "connecting", error);
}

// Connects within timeoutMs. Returns the connected socket or kInvalidSocket,
// with the reason recorded.
Socket connectWithin(const net::Address& address, int timeoutMs, const net::KeepAlive& keepAlive,
                     const PrinterName& name, net::SendLimits& limits) {
    net::SocketHold hold(net::openTcpSocket(address.family));
    const Socket s = hold.get();
    if (s == net::kInvalidSocket) {
        setConnectionError(name, "creating a socket", net::lastSocketError());
        return s;
    }
    net::prepareConnect(s, timeoutMs);
    Deadline deadline(timeoutMs);
    const int started = net::startConnect(s, address.get(), address.length);
    bool connected = started == 1;
    if (started < 0) {
        connectFailed(name, net::lastSocketError());
    } else if (started == 0) {
        const int finished = net::waitConnect(s, deadline.remainingMs());
        const int error = finished == 1 ? net::pendingError(s) : 0;
        connected = finished == 1 && error == 0;
        if (finished == 0)
            setLastError(TL_ERROR_TIMED_OUT,
                         "no answer from " + name.what() + " within " + std::to_string(timeoutMs) + " ms: " +
                             tilloro::address::descriptorOf(Transport::Network).unreachableHint);
        else if (finished < 0)
            setConnectionError(name, "waiting for the connection", net::lastSocketError());
        else if (error != 0)
            connectFailed(name, error);
    }
    if (!connected) return net::kInvalidSocket;
    net::connected(s);
    net::setNoDelay(s, true);
    limits = net::limitUnsentBytes(s);
    net::enableKeepAlive(s, keepAlive);
    return hold.release();
}

// What a TCP connection's stream port may rely on: this platform's
// coalescing and receiving (socket_api.h), and the send limits the connect
// set.
net::StreamTraits tcpTraits(const net::SendLimits& limits) {
    net::StreamTraits traits;
    traits.coalesceSmallWrites = net::kCoalesceSmallWrites;
    traits.receiveWithTimeout = net::kReceiveWithTimeout;
    traits.limits = limits;
    return traits;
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

PortPtr openNetwork(const char* address, unsigned int port, int timeoutMs, const NetTimings& given) {
    if (timeoutMs <= 0) timeoutMs = kDefaultIoTimeoutMs;
    net::KeepAlive timings;
    if (given.keepIdleS > 0 && given.keepIntervalS > 0 && given.keepCount > 0) {
        timings.idleS = given.keepIdleS;
        timings.intervalS = given.keepIntervalS;
        timings.count = given.keepCount;
    }
    timings.userTimeoutMs = given.userTimeoutMs > 0 ? given.userTimeoutMs : timeoutMs;
    PrinterName name{address, port};
    if (port < 1 || port > 65535) {
        setLastError(TL_ERROR_BAD_ARGUMENT, name.what() + ": the TCP port must be 1 to 65535");
        return nullptr;
    }
    net::Address parsed;
    if (!net::parseNumericAddress(address, port, parsed)) {
        // This entry takes numbers only; TilloroEx looks names up before it
        // calls it (TlOpenUriA/W with tcp://NAME).
        setLastError(TL_ERROR_BAD_ARGUMENT,
                     "\"" + name.address + "\" " +
                         (ipv4::looksNumeric(name.address)
                              ? "is no IPv4 address (write four decimal numbers 0 to 255, "
                                "e.g. 192.168.1.50)"
                              : "is not a numeric IPv4 or IPv6 address (this entry takes no host "
                                "names; TilloroEx looks one up in the address tcp://" +
                                    name.address + ")"));
        return nullptr;
    }
    if (!net::startSocketLayer()) {  // held by the connection
        setLastError(TL_ERROR_IO, name.what() + ": the system's socket layer cannot be started");
        return nullptr;
    }
    net::SocketLayerHold layer;
    net::SendLimits limits;
    net::SocketHold s(connectWithin(parsed, timeoutMs, timings, name, limits));
    if (s.get() == net::kInvalidSocket) return nullptr;
    PortPtr result;
    std::unique_ptr<TcpStream> stream(new (std::nothrow) TcpStream(s.get()));
    if (stream) {
        s.release();  // the stream closes it, and stops the layer
        layer.release();
        result = makeStreamPort(std::move(stream), tcpTraits(limits), timeoutMs, name.peer());
    }
    if (!result)
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory connecting to " + std::string(address));
    return result;
}

}  // namespace tilloro::driver
