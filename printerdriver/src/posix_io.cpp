#include "posix_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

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

bool isSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One write attempt: bytes written, or -1 with errno.
ssize_t writeOnce(int fd, bool socket, const char* data, size_t length) {
    if (socket) return send(fd, data, length, MSG_NOSIGNAL);
    SigpipeBlock block;
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EPIPE) block.take();
    return n;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A device that reports itself ready but then refuses with EAGAIN (some
// character devices have no poll support) is retried after this pause
// rather than in a busy loop.
void pauseBriefly() {
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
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
    if (length <= 0) return length == 0 ? 0 : -1;
    const bool socket = isSocket(fd);
    const size_t total = static_cast<size_t>(length);
    size_t sent = 0;
    Deadline deadline(timeoutMs);  // restarted after every bit of progress
    bool waited = false;
    while (sent < total) {
        ssize_t n = writeOnce(fd, socket, data + sent, total - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            deadline = Deadline(timeoutMs);
            waited = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !wouldBlock(errno)) break;  // the device failed
        // Nothing accepted: wait for room, within what is left of the timeout.
        if (deadline.expired()) break;
        if (waited) pauseBriefly();  // it said ready, then refused again
        if (waitReady(fd, POLLOUT, deadline.remainingMs()) <= 0) break;
        waited = true;
    }
    return sent > 0 ? static_cast<int>(sent) : -1;
}

int readSome(int fd, char* buffer, int length, int timeoutMs) {
    if (length <= 0) return length == 0 ? 0 : -1;
    Deadline deadline(timeoutMs);
    bool waitedOnce = false;
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(length));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -1;  // end of file: the other side has closed
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) return -1;
        if (deadline.expired()) return 0;
        if (waitedOnce) pauseBriefly();  // readable but nothing came
        int ready = waitReady(fd, POLLIN, deadline.remainingMs());
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        waitedOnce = true;
    }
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
