// A daemon on a Unix-domain stream socket, as the local socket transport
// (unix:PATH) reaches a printer: it listens on DIR/p.sock in a directory
// of its own and serves one connection on a thread of its own. What it
// does with the connection is the test's; the helpers below do what a
// printer daemon does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace local {

class LocalDaemon {
public:
    using Serve = std::function<void(int fd, LocalDaemon& daemon)>;

    explicit LocalDaemon(Serve serve) {
        char dir[] = "/tmp/tlx-local-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        path_ = dir_ + "/p.sock";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        path_.copy(at.sun_path, sizeof at.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 4) != 0)
            return;
        thread_ = std::thread([this, serve] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            serve(fd, *this);
            close(fd);
        });
    }
    ~LocalDaemon() {
        stop_ = true;
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes an accept still waiting
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    std::string address(const std::string& options = "") const { return "unix:" + path_ + options; }
    const std::string& path() const { return path_; }
    bool stopping() const { return stop_; }
    // Waits until serve() has returned and the connection is closed.
    void waitServed() {
        if (thread_.joinable()) thread_.join();
    }
    std::string received;  // what serve() read, for the test once served

private:
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Reads until the peer's end of stream, slowly when asked; answers each
// DLE EOT n with 0x12 (online, no error: one byte, as a printer does).
inline void readToTheEnd(int fd, LocalDaemon& d, int pauseMs = 0) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, pauseMs ? 512 : sizeof buffer);
        if (n <= 0) return;
        const std::string got(buffer, static_cast<size_t>(n));
        d.received += got;
        for (size_t i = 0; i + 2 < got.size(); ++i)
            if (got[i] == 0x10 && got[i + 1] == 0x04) (void)!write(fd, "\x12", 1);
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Waits until bytes are there (or the daemon is stopped).
inline void waitForBytes(int fd, LocalDaemon& d) {
    pollfd p{fd, POLLIN, 0};
    while (!d.stopping() && poll(&p, 1, 20) == 0) {
    }
}

}  // namespace local
