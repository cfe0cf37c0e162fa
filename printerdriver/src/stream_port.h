// A printer connection over any connected stream socket (stream_socket.h):
// the rules the network back end follows once the socket is connected,
// whatever kind of socket it is.
//
//   writes:   bounded by the I/O timeout, which restarts while the printer
//             takes bytes (the socket's unacknowledged count going down),
//             not only when there is room; small writes that follow each
//             other leave in full segments (coalescing).
//   reads:    wait in the receive itself where the socket can, else wait,
//             then receive.
//   close:    finish() ends the job gracefully and says whether the
//             printer acknowledged all of it.
#pragma once

#include <memory>
#include <string>

#include "port.h"
#include "stream_socket.h"

namespace tilloro::driver {

// How the close's reasons say what the other end did with the job, in the
// words of its transport. TCP's (net_port.cpp): "its network side
// acknowledged every byte", "acknowledged", "acknowledge"; a local
// socket's: "the daemon took every byte", "read", "read". The defaults
// claim nothing a transport's peer may not do.
struct PeerWords {
    const char* tookEveryByte = "it took every byte";  // "... at the close, after <this>"
    const char* took = "took";  // "... before it <took> the last 10 bytes of the job"
    const char* take = "take";  // "... and did not <take> the last 10 bytes of the job"
};

// How the reasons name the printer at the other end: what ("network
// printer 10.1.2.3 port 9100"), the address "tilloro status" takes for
// it ("tcp://10.1.2.3:9100") and the words of what it did.
struct PeerName {
    std::string what;
    std::string statusAddress;
    PeerWords words = PeerWords{};
};

// Records the reason for a connection call that failed with a system
// error: "<what>: <doing> failed: <system text>".
void setStreamError(const PeerName& name, const char* doing, int error);

// A port over socket, connected already, with the I/O timeout timeoutMs
// (> 0). The port owns the socket. Null when memory ran out (no reason
// recorded: the caller names what it was opening); the socket is closed
// then.
PortPtr makeStreamPort(std::unique_ptr<net::StreamSocket> socket, const net::StreamTraits& traits,
                       int timeoutMs, PeerName name);

}  // namespace tilloro::driver
