// The portable rules behind the network back end's view of what a printer
// has taken, written once so that they are tested on every platform; the
// socket seam (net_socket.h) feeds them what the platform can tell.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tilloro::driver::net {

// How much of a job may wait for the printer at a time (net_socket.h,
// limitUnsentBytes, says how a TCP connection keeps to it).
constexpr int kUnsentLimitBytes = 64 << 10;

// How a connection bounds what it holds for the printer. The defaults are
// TCP's on Linux, so a stream made without limits of its own sends.
//   maxSend:  the most one send hands to the socket (> 0).
//   boundByOutstanding: the socket's own buffer is left to grow (Windows'
//       dynamic send buffering), so the back end itself keeps the bytes
//       handed over but not acknowledged at or below limit, which it can
//       because it can count them.
//   limit:    that bound, in bytes.
struct SendLimits {
    int maxSend = kUnsentLimitBytes;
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

// Where a connection's end of the job stands, from the state a TCP_INFO
// report names: our FIN not sent yet (ESTABLISHED, CLOSE_WAIT, ...), sent
// and not acknowledged (FIN_WAIT_1, CLOSING, LAST_ACK), or acknowledged
// (FIN_WAIT_2, TIME_WAIT), which TCP allows only once the peer acknowledged
// every byte before it.
enum class OurFin { NotSent, Unacknowledged, Acknowledged };

// The bytes outstanding from a TCP_INFO report, using only what Microsoft
// documents of it: of `handed` bytes given to the socket, those not sent
// yet (handed - BytesOut) and those in flight (BytesInFlight), and the
// connection's state. Whether BytesOut counts a retransmitted byte twice is
// not documented, so no count of retransmissions is taken from it: where it
// does, the result is less than the truth, never more (the port's bound on
// outstanding bytes lets some more through, and no progress is invented),
// and the close decides by the state alone. A FIN not acknowledged leaves
// at least one byte outstanding: the end of the job. The report and our
// count are taken at different moments, so the result is kept within
// 0..handed.
inline long outstandingFromTcpReport(std::uint64_t handed, std::uint64_t bytesOut,
                                     std::uint64_t bytesInFlight, OurFin fin) {
    if (fin == OurFin::Acknowledged) return 0;
    const std::uint64_t notSent = handed > bytesOut ? handed - bytesOut : 0;
    std::uint64_t outstanding = std::min(handed, notSent + bytesInFlight);
    if (fin == OurFin::Unacknowledged && outstanding == 0) outstanding = 1;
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
