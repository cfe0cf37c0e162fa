// The portable rules behind the network back end's view of what a printer
// has taken, written once so that they are tested on every platform; the
// socket seam (net_socket.h) feeds them what the platform can tell.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tilloro::driver::net {

// How a connection bounds what it holds for the printer.
//   maxSend:  the most one send hands to the socket.
//   boundByOutstanding: the socket's own buffer is left to grow (Windows'
//       dynamic send buffering), so the back end itself keeps the bytes
//       handed over but not acknowledged at or below limit, which it can
//       because it can count them.
//   limit:    that bound, in bytes.
struct SendLimits {
    int maxSend = 0;
    bool boundByOutstanding = false;
    long limit = 0;
};

// The bytes the next send may hand over, given the bytes outstanding (not
// acknowledged by the printer; -1 when not known): maxSend, less what the
// bound leaves no room for. 0 means "wait for the printer".
inline int sendAllowance(const SendLimits& limits, long outstanding) {
    if (!limits.boundByOutstanding || outstanding < 0) return limits.maxSend;
    const long room = limits.limit - outstanding;
    return room <= 0 ? 0 : static_cast<int>(std::min<long>(room, limits.maxSend));
}

// The bytes outstanding from a TCP_INFO-style report: of `handed` bytes
// given to the socket, the printer has acknowledged those sent
// (bytesOut, counting retransmissions bytesRetrans twice) that are no
// longer in flight. The report and our count are taken at different
// moments, so the result is kept within 0..handed.
inline long outstandingFromTcpInfo(std::uint64_t handed, std::uint64_t bytesOut,
                                   std::uint64_t bytesRetrans, std::uint64_t bytesInFlight) {
    const std::uint64_t sent = bytesOut > bytesRetrans ? bytesOut - bytesRetrans : 0;
    const std::uint64_t acknowledged = sent > bytesInFlight ? sent - bytesInFlight : 0;
    const std::uint64_t outstanding = handed > acknowledged ? handed - acknowledged : 0;
    return static_cast<long>(std::min<std::uint64_t>(outstanding, 0x7FFFFFFF));
}

// How many times a connect may send its SYN again, first after rttMs and
// then after twice the wait before, so that the last try ends within
// timeoutMs: a connect that met a reset or no answer then fails as such
// before our own deadline. At least 0, at most 250 (the system's limit).
inline int synRetransmissionsWithin(int timeoutMs, int rttMs) {
    if (rttMs <= 0) return 0;
    long long waited = rttMs;  // the first SYN's wait
    int retries = 0;
    for (long long wait = 2LL * rttMs; retries < 250 && waited + wait <= timeoutMs; wait *= 2) {
        waited += wait;
        ++retries;
    }
    return retries;
}

}  // namespace tilloro::driver::net
