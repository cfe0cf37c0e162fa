// Bounded I/O on POSIX descriptors: terminals, printer device nodes and
// FIFOs. The write and read rules are those of bounded_io.h; this layer
// supplies the descriptor's steps (read/write once, poll) and the rules
// below, which hold for every POSIX back end that reads or writes one.
//
// Descriptors
//     The descriptor should be in non-blocking mode (openDevice does that);
//     the functions wait with poll(), never in read() or write(), so the
//     timeout is what bounds every call. A blocking descriptor still works
//     but may then block inside the transfer.
//
// Timeouts
//     A timeout is in milliseconds; 0 or less means "do not wait".
//
// Signals
//     Nothing here raises SIGPIPE or changes a signal disposition: for a
//     write (a FIFO whose reader has gone) SIGPIPE is blocked for the
//     calling thread and a SIGPIPE the write raised is taken back before
//     unblocking. (Sockets are not written here; the network back end
//     sends with MSG_NOSIGNAL.)
//
// Errors
//     Results are counts or -1; after a failed read or write errno is left
//     as the failing call set it. EINTR is never reported: interrupted
//     calls are restarted with the time that is left.
//
// Threads
//     Every function is safe to call from any thread. Two threads writing
//     one descriptor at once may interleave their bytes.
#pragma once

namespace tilloro::driver::posixio {

// Writes all length bytes of data (io::writeAll): length when all went,
// fewer when the device failed or accepted nothing for timeoutMs after some
// went, -1 when not a single byte could be written.
int writeAll(int fd, const char* data, int length, int timeoutMs);

// Waits up to timeoutMs for input, then returns what has arrived
// (io::readSome): 1..length, 0 if nothing arrived in time, -1 on error or
// end of file (peer closed).
int readSome(int fd, char* buffer, int length, int timeoutMs);

// Waits until fd is ready for events (POLLIN, POLLOUT), at most timeoutMs,
// resuming after interruptions. Returns 1 when ready (or when poll reports
// an error or hang-up, which the following read or write then reports),
// 0 on timeout, -1 if poll itself fails.
int waitReady(int fd, short events, int timeoutMs);

// Opens path with flags plus O_NONBLOCK, O_NOCTTY and O_CLOEXEC. Returns the
// descriptor or -1.
int openDevice(const char* path, int flags);

// Takes an exclusive advisory lock (flock) without waiting. Fails when any
// other open of the same file, in this process or another, holds it.
bool lockExclusive(int fd);

// Closes fd once (a close interrupted by a signal is not retried: on Linux
// the descriptor is gone either way).
void closeFd(int fd);

}  // namespace tilloro::driver::posixio
