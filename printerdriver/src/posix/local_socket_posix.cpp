// The local socket back end: a printer served by a daemon on this
// computer through a Unix-domain stream socket (unix:/run/printer.sock).
//
// The connect is here; what follows it is the stream port's
// (stream_port.h), as for TCP, in the words of a local daemon. What the
// kernel tells of a Unix socket differs from TCP in two ways the port
// relies on:
//   - SIOCOUTQ counts the buffer memory of what the daemon has not read
//     (100 bytes read as 768), not bytes: 0 means it has read everything,
//     any other value is no count (outstandingBytes -1: bytes unread,
//     StreamTraits::unknownMeansUnread).
//   - a daemon that closes with bytes of ours unread resets the
//     connection (ECONNRESET), and only then; its reading to the end and
//     closing is an end of stream. So a reset at the close is the end of
//     the job lost (StreamTraits::resetMeansUnread).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#ifdef __linux__
#include <linux/sockios.h>  // SIOCOUTQ
#endif

#include "backends.h"
#include "deadline.h"
#include "last_error.h"
#include "net_socket.h"
#include "printer_description.h"
#include "stream_port.h"
#include "system_socket.h"
#include "transports.h"

namespace tilloro::driver {
namespace {

class LocalStream final : public net::SystemSocket {
public:
    using SystemSocket::SystemSocket;
    long outstandingBytes(std::uint64_t) override {
#ifdef SIOCOUTQ
        int queued = 0;
        if (ioctl(socket(), SIOCOUTQ, &queued) == 0 && queued == 0) return 0;
#endif
        return -1;
    }
};

// How long a connect waits before trying again while the daemon's queue
// of connections waiting to be accepted is full (EAGAIN).
constexpr int kBusyRetryMs = 10;

// The reason for a connect that failed with error.
void connectFailed(const PeerName& name, int error) {
    const char* hint = address::descriptorOf(address::Kind::Unix).unreachableHint;
    if (error == ENOENT)
        setLastError(TL_ERROR_NOT_FOUND, name.what + " does not exist: " + hint);
    else if (error == ECONNREFUSED)
        setLastError(TL_ERROR_REFUSED, name.what + " refused the connection (nothing listens on it): " + hint);
    else if (error == EACCES || error == EPERM)
        setLastError(TL_ERROR_PERMISSION_DENIED,
                     name.what + ": this user may not connect to it (" + systemErrorText(error) +
                         "): ask for write access to the socket file");
    else
        setStreamError(name, "connecting", error);
}

// Connects s within timeoutMs; false with the reason recorded.
bool connectWithin(net::Socket s, const sockaddr_un& to, int timeoutMs, const PeerName& name) {
    const auto* target = reinterpret_cast<const sockaddr*>(&to);
    Deadline deadline(timeoutMs);
    for (;;) {
        const int started = net::startConnect(s, target, static_cast<int>(sizeof to));
        if (started == 1) return true;
        if (started == 0) {  // a signal cut the connect short: it goes on
            const int finished = net::waitConnect(s, deadline.remainingMs());
            const int error = finished == 1 ? net::pendingError(s) : 0;
            if (finished == 1 && error == 0) return true;
            if (finished == 1 && error != EAGAIN) {
                connectFailed(name, error);
                return false;
            }
            if (finished < 0) {
                setStreamError(name, "waiting for the connection", net::lastSocketError());
                return false;
            }
        } else if (const int error = net::lastSocketError(); error != EAGAIN) {
            connectFailed(name, error);
            return false;
        }
        if (deadline.expired()) {
            setLastError(TL_ERROR_TIMED_OUT, name.what + " did not accept the connection within " +
                                                 std::to_string(timeoutMs) +
                                                 " ms: its daemon is busy or stopped taking connections");
            return false;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kBusyRetryMs, deadline.remainingMs())));
    }
}

}  // namespace

PortPtr openLocalSocket(const std::string& path, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = kDefaultIoTimeoutMs;
    address::PrinterAddress a;
    a.kind = address::Kind::Unix;
    a.device = path;
    const PeerName name{address::describe(a), address::format(a),
                        PeerWords{"the daemon took every byte", "read", "read"}};
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (path.size() >= sizeof to.sun_path) {
        setLastError(TL_ERROR_BAD_ARGUMENT, name.what + ": the path is longer than the " +
                                                std::to_string(sizeof to.sun_path - 1) +
                                                " bytes a socket's path may have");
        return nullptr;
    }
    std::memcpy(to.sun_path, path.data(), path.size());
    if (!net::startSocketLayer()) {  // held by the connection
        setLastError(TL_ERROR_IO, name.what + ": the system's socket layer cannot be started");
        return nullptr;
    }
    net::SocketLayerHold layer;
    net::SocketHold s(net::openStreamSocket(AF_UNIX, 0));
    if (s.get() == net::kInvalidSocket) {
        setStreamError(name, "creating a socket", net::lastSocketError());
        return nullptr;
    }
    if (!connectWithin(s.get(), to, timeoutMs, name)) return nullptr;
    net::connected(s.get());
    net::StreamTraits traits;
    traits.receiveWithTimeout = net::kReceiveWithTimeout;
    traits.resetMeansUnread = true;
    traits.unknownMeansUnread = true;
    std::unique_ptr<LocalStream> stream(new (std::nothrow) LocalStream(s.get()));
    if (!stream) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory connecting to " + name.what);
        return nullptr;
    }
    s.release();  // the stream closes it, and stops the layer
    layer.release();
    PortPtr port = makeStreamPort(std::move(stream), traits, timeoutMs, name);
    if (!port) setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory connecting to " + name.what);
    return port;
}

}  // namespace tilloro::driver
