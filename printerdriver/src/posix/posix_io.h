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
//     write to a descriptor that can raise it (a FIFO whose reader has
//     gone) SIGPIPE is blocked for the calling thread and a SIGPIPE the
//     write raised is taken back before unblocking. Other descriptors
//     (terminals, printer nodes) are written with the one write() alone.
//     (The network back end sends with MSG_NOSIGNAL.)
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

#include <sys/types.h>

#include <string>

#include "bounded_io.h"

namespace tilloro::driver::posixio {

// The calls a descriptor port makes on its device, one seam so that a test
// can play a device as the kernel's driver of it behaves: usblp taking a
// write at once and completing it later, a serial driver whose output
// queue does not drain under RTS/CTS hold-off. The defaults make the
// system calls.
class DeviceCalls {
public:
    virtual ~DeviceCalls() = default;
    // As write(2).
    virtual ssize_t write(int fd, const char* data, size_t length);
    // One poll(2) of fd: the events that happened (> 0), 0 when none did
    // within timeoutMs, -1 with errno set.
    virtual int poll(int fd, short events, int timeoutMs);
    // As ioctl(2) with a pointer argument.
    virtual int ioctl(int fd, unsigned long request, void* arg);
};
// The system's calls.
DeviceCalls& systemCalls();

// Whether writes to a descriptor can raise SIGPIPE: only those to a pipe,
// FIFO or socket can. Asked once per descriptor (canRaiseSigpipe, one
// fstat), so that every other write is one system call.
enum class Sigpipe { CannotRaise, MayRaise };
Sigpipe canRaiseSigpipe(int fd);

// Writes all length bytes of data (io::writeAll): length when all went,
// fewer when the device failed or accepted nothing for timeoutMs after some
// went, -1 when not a single byte could be written. ending, if given, says
// why it stopped. pipe: what canRaiseSigpipe said of fd.
// calls: the device's calls; onTaken, if given, is told of every write(2)
// that took bytes, with their count.
int writeAll(int fd, const char* data, int length, int timeoutMs, io::Ending* ending = nullptr,
             Sigpipe pipe = Sigpipe::MayRaise, DeviceCalls& calls = systemCalls(),
             void (*onTaken)(void* context, int count) = nullptr, void* context = nullptr);

// Waits up to timeoutMs for input, then returns what has arrived
// (io::readSome): 1..length, 0 if nothing arrived in time, -1 on error or
// end of file (peer closed: io::Ending::Closed).
int readSome(int fd, char* buffer, int length, int timeoutMs, io::Ending* ending = nullptr);

// Waits until fd is ready for events (POLLIN, POLLOUT), at most timeoutMs,
// resuming after interruptions. Returns 1 when ready (or when poll reports
// an error or hang-up, which the following read or write then reports),
// 0 on timeout, -1 if poll itself fails.
int waitReady(int fd, short events, int timeoutMs, DeviceCalls& calls = systemCalls());

// Opens path with flags plus O_NONBLOCK, O_NOCTTY and O_CLOEXEC. Returns the
// descriptor or -1.
int openDevice(const char* path, int flags);

// Takes an exclusive advisory lock (flock) without waiting. Fails when any
// other open of the same file, in this process or another, holds it.
bool lockExclusive(int fd);

// Closes fd once (a close interrupted by a signal is not retried: on Linux
// the descriptor is gone either way).
void closeFd(int fd);

// Owns a descriptor until it is released, so that an open that fails
// halfway (an exception from building a reason included) closes it. onClose
// runs first, while the descriptor is still open (a terminal's TIOCNXCL).
class OwnedFd {
public:
    explicit OwnedFd(int fd, void (*onClose)(int) = nullptr) : fd_(fd), onClose_(onClose) {}
    ~OwnedFd() {
        if (fd_ < 0) return;
        if (onClose_) onClose_(fd_);
        closeFd(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    void (*const onClose_)(int);
};

// Reasons (last_error.h) for the device back ends. what names the device
// as the reason starts with it ("serial port /dev/ttyUSB0").
//
// setOpenError: opening path failed with error (errno): a missing device
// says what to check (missingHint), a denied one which group the user
// needs (from the device file's group), a busy one that another program
// has it.
void setOpenError(const std::string& what, const char* path, int error, const char* missingHint);
// Another open holds the device (its lock, or the terminal's exclusive mode).
void setInUseError(const std::string& what);
// What to do about "permission denied" on path, in a few words.
std::string permissionHint(const char* path);

}  // namespace tilloro::driver::posixio
