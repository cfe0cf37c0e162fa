// BSD sockets: the system declarations the network back end is written
// against, and the socket handle type of the seam in net_socket.h.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

namespace tilloro::driver::net {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// Linux sends the segments that wait when TCP_NODELAY is set (see
// setNoDelay); other POSIX systems are not known to.
#ifdef __linux__
constexpr bool kCoalesceSmallWrites = true;
#else
constexpr bool kCoalesceSmallWrites = false;
#endif

}  // namespace tilloro::driver::net
