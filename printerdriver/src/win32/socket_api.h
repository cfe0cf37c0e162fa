// Winsock: the system declarations the network back end is written
// against, and the socket handle type of the seam in net_socket.h.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tilloro::driver::net {

using Socket = SOCKET;
constexpr Socket kInvalidSocket = INVALID_SOCKET;

// Winsock cannot hold partial segments back (no TCP_CORK), and Windows
// does not promise that setting TCP_NODELAY sends what waits, so its
// sockets send every write at once (see holdPartialSegments).
constexpr bool kCoalesceSmallWrites = false;

// A read polls, then receives (Winsock's receive timeout is not relied on).
constexpr bool kReceiveWithTimeout = false;

}  // namespace tilloro::driver::net
