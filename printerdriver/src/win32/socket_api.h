// Winsock: the system declarations the network back end is written
// against, and the socket handle type of the seam in net_socket.h.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tilloro::driver::net {

using Socket = SOCKET;
constexpr Socket kInvalidSocket = INVALID_SOCKET;

// Windows does not promise that setting TCP_NODELAY sends what waits, so
// its sockets keep TCP_NODELAY throughout (see setNoDelay).
constexpr bool kCoalesceSmallWrites = false;

}  // namespace tilloro::driver::net
