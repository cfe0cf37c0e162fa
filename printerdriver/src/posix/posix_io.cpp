#include "posix_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "bounded_io.h"
#include "deadline.h"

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
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void take() {
        if (wasPending_) return;
        const timespec noWait{0, 0};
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

// One write attempt, a step of the bounded loop. SIGPIPE (a FIFO whose
// reader has gone) is blocked around it and taken back, so the failure is
// an EPIPE result and never a signal.
int tryWrite(int fd, const char* data, int length) {
    for (;;) {
        ssize_t n;
        {
            SigpipeBlock block;
            n = write(fd, data, static_cast<size_t>(length));
            if (n < 0 && errno == EPIPE) block.take();
        }
        if (n > 0) return static_cast<int>(n);
        if (n == 0 || wouldBlock(errno)) return io::kNotReady;
        if (errno != EINTR) return io::kFailed;
    }
}

// One read attempt. End of file is the other side having closed.
int tryRead(int fd, char* buffer, int length) {
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<size_t>(length));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return io::kFailed;
        if (wouldBlock(errno)) return io::kNotReady;
        if (errno != EINTR) return io::kFailed;
    }
}

}  // namespace

int waitReady(int fd, short events, int timeoutMs) {
    Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, deadline.remainingMs());
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int writeAll(int fd, const char* data, int length, int timeoutMs) {
    return io::writeAll(
        data, length, timeoutMs,
        [fd](const char* bytes, int count) { return tryWrite(fd, bytes, count); },
        [fd](int waitMs) { return waitReady(fd, POLLOUT, waitMs); });
}

int readSome(int fd, char* buffer, int length, int timeoutMs) {
    return io::readSome(
        buffer, length, timeoutMs,
        [fd](char* bytes, int count) { return tryRead(fd, bytes, count); },
        [fd](int waitMs) { return waitReady(fd, POLLIN, waitMs); });
}

int openDevice(const char* path, int flags) {
    for (;;) {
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

}  // namespace tilloro::driver::posixio
