/*
 * Moves bytes through POSIX descriptors under a time limit, and opens, locks and explains failures
 * for the device back ends. The bounded loops io::writeAll and io::readSome are handed two steps:
 * one transfer attempt, which gives a positive count or an io:: code, and a poll-based wait.
 * Writes and their waits go through DeviceCalls so that they can be replaced; reads call the
 * system directly. The serial and parallel back ends call openDevice first, then lockExclusive,
 * and turn a failure into a recorded reason with setOpenError or setInUseError.
 */
#include "posix_io.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bounded_io.h"
#include "deadline.h"
#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver::posixio {
namespace {

// Blocks SIGPIPE for the calling thread while it lives. If the guarded write
// raised one, take() removes it again so it is never delivered; a SIGPIPE
// that was already pending before the guard is left alone.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        // Blocking comes before the look at the pending set: a SIGPIPE arriving between the two
        // then stays pending and is counted as an earlier one.
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    // Restores the saved mask instead of unblocking SIGPIPE, so a caller that already had it
    // blocked keeps it so. take() has to run before this, or the pending signal would be delivered
    // here.
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void take() {
        if (wasPending_) return;
        const timespec noWait{0, 0};
        // sigtimedwait sets errno itself (EAGAIN when nothing is pending, as when SIGPIPE is
        // ignored), while tryWrite still has to see the EPIPE of the write.
        int savedErrno = errno;
        while (sigtimedwait(&pipeSet_, nullptr, &noWait) == -1 && errno == EINTR) {
        }
        errno = savedErrno;
    }

private:
    sigset_t pipeSet_;
    sigset_t previous_;
    bool wasPending_ = false;
};

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One write attempt, a step of the bounded loop. Where the descriptor can
// raise SIGPIPE (a FIFO whose reader has gone) it is blocked around the
// write and taken back, so the failure is an EPIPE result and never a
// signal.
int tryWrite(DeviceCalls& calls, int fd, const char* data, int length, Sigpipe pipe) {
    for (;;) {
        ssize_t n;
        if (pipe == Sigpipe::MayRaise) {
            SigpipeBlock block;
            n = calls.write(fd, data, static_cast<size_t>(length));
            if (n < 0 && errno == EPIPE) block.take();
        } else {
            n = calls.write(fd, data, static_cast<size_t>(length));
        }
        if (n > 0) return static_cast<int>(n);
        // n == 0 is tested first because errno means nothing after a write that did not fail.
        if (n == 0 || wouldBlock(errno)) return io::kNotReady;
        if (errno != EINTR) return io::kFailed;
    }
}

// One read attempt. End of file is the other side having closed.
int tryRead(int fd, char* buffer, int length) {
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<size_t>(length));
        if (n > 0) return static_cast<int>(n);
        // An idle terminal does not end up here: the serial back end sets VMIN to 1, so its empty
        // reads fail with EAGAIN.
        if (n == 0) return io::kClosed;
        if (wouldBlock(errno)) return io::kNotReady;
        if (errno != EINTR) return io::kFailed;
    }
}

}  // namespace

ssize_t DeviceCalls::write(int fd, const char* data, size_t length) { return ::write(fd, data, length); }

int DeviceCalls::poll(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    // revents may hold POLLERR or POLLHUP even though they were not asked for, so a positive
    // result does not promise that the requested event happened.
    return n > 0 ? p.revents : n;
}

int DeviceCalls::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

DeviceCalls& systemCalls() {
    static DeviceCalls calls;
    return calls;
}

int waitReady(int fd, short events, int timeoutMs, DeviceCalls& calls) {
    // Created once, outside the loop, so interruptions cannot extend the wait: with 1000 ms and a
    // signal after 300, the next poll gets about 700.
    Deadline deadline(timeoutMs);
    for (;;) {
        const int n = calls.poll(fd, events, deadline.remainingMs());
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

Sigpipe canRaiseSigpipe(int fd) {
    struct stat st;
    // When the type is unknown, guarding costs a few extra system calls per write, whereas a wrong
    // CannotRaise could let a signal end the program.
    if (fstat(fd, &st) != 0) return Sigpipe::MayRaise;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? Sigpipe::MayRaise : Sigpipe::CannotRaise;
}

int writeAll(int fd, const char* data, int length, int timeoutMs, io::Ending* ending, Sigpipe pipe,
             DeviceCalls& calls, void (*onTaken)(void*, int), void* context) {
    return io::writeAll(
        data, length, timeoutMs,
        [&](const char* bytes, int count) {
            const int n = tryWrite(calls, fd, bytes, count, pipe);
            // Called per attempt, not per transfer: 100 bytes taken as 60 and then 40 give two
            // calls, so the counts are right even if the transfer later fails.
            if (n > 0 && onTaken) onTaken(context, n);
            return n;
        },
        [&](int waitMs) { return waitReady(fd, POLLOUT, waitMs, calls); }, ending);
}

int readSome(int fd, char* buffer, int length, int timeoutMs, io::Ending* ending) {
    return io::readSome(
        buffer, length, timeoutMs,
        [fd](char* bytes, int count) { return tryRead(fd, bytes, count); },
        [fd](int waitMs) { return waitReady(fd, POLLIN, waitMs); }, ending);
}

int openDevice(const char* path, int flags) {
    for (;;) {
        // O_NONBLOCK also acts on the open itself: a FIFO opened for writing without a reader
        // fails with ENXIO at once, which openParallel relies on. O_NOCTTY keeps a serial line
        // from becoming the controlling terminal.
        int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool lockExclusive(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void closeFd(int fd) {
    if (fd >= 0) close(fd);
}

namespace {

std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // A return of 0 with found still null means there is no such group. gr_name points into
    // buffer, so it is copied into the returned string before buffer goes away.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

// A printer-class USB node, which the project's udev rule opens to the
// user at the seat.
bool isUsbPrinterNode(const char* path) { return std::strncmp(path, "/dev/usb/lp", 11) == 0; }

}  // namespace

std::string permissionHint(const char* path) {
    struct stat st;
    // Group membership helps only if the mode grants the group something and the group is not
    // root's: 0660 with gid 7 names the group, 0600 passes an empty name.
    const bool byGroup =
        stat(path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) != 0 && st.st_gid != 0;
    std::string hint = address::permissionHint(byGroup ? groupName(st.st_gid) : std::string());
    if (isUsbPrinterNode(path))
        hint += " (or install the udev rule packaging/70-tilloroex.rules, which gives the "
                "logged-in user access)";
    return hint;
}

void setInUseError(const std::string& what) {
    setLastError(TL_ERROR_BUSY, what + " is in use by another program (or another open handle)");
}

void setOpenError(const std::string& what, const char* path, int error, const char* missingHint) {
    switch (codeForSystemError(error)) {
    case TL_ERROR_NOT_FOUND:
        setLastError(TL_ERROR_NOT_FOUND, "no such " + what + ": " + missingHint);
        break;
    case TL_ERROR_PERMISSION_DENIED:
        setLastError(TL_ERROR_PERMISSION_DENIED,
                     "permission denied opening " + std::string(path) + ": " + permissionHint(path));
        break;
    case TL_ERROR_BUSY: setInUseError(what); break;
    default:
        setLastError(codeForSystemError(error),
                     "cannot open " + what + ": " + systemErrorText(error));
        break;
    }
}

}  // namespace tilloro::driver::posixio
