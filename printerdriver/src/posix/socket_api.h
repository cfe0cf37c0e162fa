// BSD sockets: the system declarations the network back end is written
// against, and the socket handle type of the seam in net_socket.h.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

namespace tilloro::driver::net {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// Whether small writes of a job coalesce (see holdPartialSegments): on
// Linux, whose TCP_CORK holds partial segments for at most 200 ms and
// sends them when taken off. Other POSIX systems send every write at once.
//
// kReceiveWithTimeout: a read waits in recv() itself (SO_RCVTIMEO on a
// blocking socket that sends and polls with MSG_DONTWAIT), so a status
// answer costs one system call instead of a poll and a recv.
#ifdef __linux__
constexpr bool kCoalesceSmallWrites = true;
constexpr bool kReceiveWithTimeout = true;
#else
constexpr bool kCoalesceSmallWrites = false;
constexpr bool kReceiveWithTimeout = false;
#endif

}  // namespace tilloro::driver::net
