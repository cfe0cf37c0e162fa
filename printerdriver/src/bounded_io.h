// The driver's write and read rules, written once for every back end that
// moves bytes with a "try once, wait until ready" pair of calls: POSIX
// descriptors and the sockets of both platforms.
//
// A back end supplies two steps:
//     tryOnce(pointer, length) -> int   one transfer that does not wait:
//                                       > 0 bytes moved, kNotReady when the
//                                       device has no room / no data yet,
//                                       kFailed on error, kClosed (or
//                                       kFailed) when the other side has
//                                       closed. A step
//                                       that is interrupted (EINTR) simply
//                                       tries again itself.
//     waitReady(timeoutMs) -> int       waits at most timeoutMs until the
//                                       next try may succeed: 1 ready,
//                                       0 timeout, -1 error. A write's wait
//                                       may also return kProgressed: not
//                                       ready yet, but the device took some
//                                       of the bytes already handed over
//                                       (a socket's queue went down).
//
// Rules
//     write: sends every byte unless the device fails or accepts nothing for
//     one timeout; the timeout restarts whenever some bytes go, or the wait
//     reports progress. Returns the count sent, -1 when not a single byte
//     went.
//     read: waits up to the timeout for the first byte, then returns what
//     the first successful try got, without waiting to fill the buffer;
//     0 when nothing arrived in time, -1 on error or end of stream. It
//     may wait before its first try (First::Wait); with no timeout it
//     tries once.
//     A device that reports itself ready and then refuses again (some
//     character devices cannot poll) is tried again after a brief pause,
//     never in a busy loop.
//     Both may be given an Ending, which says why they stopped: all done,
//     the timeout, the other side closing (a step's kClosed), or a failed
//     step (whose system error the step left in errno / the socket error,
//     untouched since).
#pragma once

#include "deadline.h"

namespace tilloro::driver::io {

constexpr int kFailed = -1;
constexpr int kNotReady = -2;
constexpr int kProgressed = 2;
// What a read step returns at end of stream (the other side closed): a
// failure, told apart in the Ending.
constexpr int kClosed = -3;

enum class Ending { Done, TimedOut, Failed, Closed };

// The pause between a wait that said "ready" and the next try, after a try
// found the device still not ready.
void pauseBriefly();

// The timeout counts from the first try that finds no room after the last
// progress, so a write that goes at the first try reads no clock.
template <class TryOnce, class WaitReady>
int writeAll(const char* data, int length, int timeoutMs, TryOnce tryOnce, WaitReady waitReady,
             Ending* ending = nullptr) {
    Ending scratch = Ending::Done;
    Ending& why = ending ? *ending : scratch;
    why = Ending::Done;
    if (length <= 0) return length == 0 ? 0 : -1;
    int sent = 0;
    Deadline deadline = Deadline::unset();  // set when no room, until progress
    bool timing = false;
    bool waited = false;
    while (sent < length) {
        const int n = tryOnce(data + sent, length - sent);
        if (n > 0) {
            sent += n;
            timing = false;
            waited = false;
            why = Ending::Done;
            continue;
        }
        if (n != kNotReady) {  // the device failed
            why = n == kClosed ? Ending::Closed : Ending::Failed;
            break;
        }
        why = Ending::TimedOut;
        if (!timing) deadline = Deadline(timeoutMs);
        timing = true;
        if (deadline.expired()) break;
        if (waited) pauseBriefly();  // it said ready, then refused again
        const int ready = waitReady(deadline.remainingMs());
        if (ready == kProgressed) {
            timing = false;
            waited = false;
            why = Ending::Done;
            continue;
        }
        if (ready < 0) why = Ending::Failed;
        if (ready <= 0) break;
        why = Ending::Done;
        waited = true;
    }
    return sent > 0 ? sent : -1;
}

// First: whether the read tries before it waits, or (Wait, where the
// device's wait is known to report input: sockets) waits first when it has
// a timeout. A status answer is rarely there the moment its request
// leaves, so a try first mostly costs a system call for nothing.
enum class First { Try, Wait };

template <class TryOnce, class WaitReady>
int readSome(char* buffer, int length, int timeoutMs, TryOnce tryOnce, WaitReady waitReady,
             Ending* ending = nullptr, First first = First::Try) {
    Ending scratch = Ending::Done;
    Ending& why = ending ? *ending : scratch;
    why = Ending::Done;
    if (length <= 0) return length == 0 ? 0 : -1;
    Deadline deadline(timeoutMs);
    bool waited = false;
    bool mayWait = first == First::Wait && timeoutMs > 0;
    for (;;) {
        if (mayWait) {
            if (waited) pauseBriefly();  // it said readable, but nothing came
            const int ready = waitReady(deadline.remainingMs());
            why = Ending::Failed;
            if (ready < 0) return -1;
            why = Ending::TimedOut;
            if (ready == 0) return 0;
            why = Ending::Done;
            waited = true;
        }
        const int n = tryOnce(buffer, length);
        if (n > 0) return n;
        why = n == kClosed ? Ending::Closed : Ending::Failed;
        if (n != kNotReady) return -1;
        why = Ending::TimedOut;
        if (deadline.expired()) return 0;
        mayWait = true;
    }
}

}  // namespace tilloro::driver::io
