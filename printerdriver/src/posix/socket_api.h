// BSD sockets: the system declarations the network back end is written
// against, and the socket handle type of the seam in net_socket.h.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

namespace tilloro::driver::net {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

}  // namespace tilloro::driver::net
