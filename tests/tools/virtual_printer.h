// The virtual printer (tilloro-virtual-printer) as a child process of a
// test, in a folder of its own, with its printer port and its control
// port on loopback; and the socket helpers a test talks to it with.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Spawns the printer with port 0 for both listeners and learns the real ports from files the child
// writes into a temporary folder. The constructor does not report a failed start, so a test has to
// check started() before it connects. Job data then goes over sockets from connect(), with
// sendAll() and receive() on the test's side, while control() keeps one separate connection for
// its commands. The destructor ends the child and deletes the folder, log and recorded jobs
// included.
extern char** environ;

namespace vprinter {

namespace fs = std::filesystem;

// A connected socket to 127.0.0.1:port, or -1.
inline int connectTo(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline void sendAll(int s, const std::string& data) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // test process. A failed ASSERT leaves only this function; the caller runs on.
    ASSERT_EQ(send(s, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// What arrives until n bytes are in, the peer closes, or timeoutMs passes.
// error is errno of a failed recv (ECONNRESET), 0 otherwise.
struct Received {
    std::string data;
    int error = 0;
    bool closed = false;
};
inline Received receive(int s, size_t n, int timeoutMs = 3000) {
    Received r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (r.data.size() < n) {
        // Recomputed on each pass, so timeoutMs limits the whole call and not each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        // A timeout leaves error 0 and closed false, which tells it apart from a reset or an
        // orderly close.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        // Never takes more than is still missing, so later bytes stay in the socket for the next
        // call: with n = 300, at most 256 and then, after a full first read, 44.
        const ssize_t got = recv(s, buffer, std::min(sizeof buffer, n - r.data.size()), 0);
        if (got < 0) r.error = errno;
        if (got == 0) r.closed = true;
        if (got <= 0) break;
        r.data.append(buffer, static_cast<size_t>(got));
    }
    return r;
}

// The virtual printer in its own folder; stopped when the test ends.
class VirtualPrinter {
public:
    explicit VirtualPrinter(std::vector<std::string> options) {
        dir_ = fs::temp_directory_path() /
               ("tlx-vp-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
        std::vector<std::string> args = {TILLORO_VIRTUAL_PRINTER, "--port", "0", "--port-file",
                                         (dir_ / "port").string(), "--control", "0", "--control-port-file",
                                         (dir_ / "control").string(), "--record", (dir_ / "jobs").string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay unchanged until the spawn is
        // done.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (dir_ / "log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open above: stderr becomes a copy of descriptor 1, which by then is the
        // log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The -1 keeps the destructor from signalling a process that was never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Waits at most about 5 s (200 × 25 ms) for the control port's file.
        for (int i = 0; i < 200 && pid_ > 0 && !fs::exists(dir_ / "control"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = readNumber(dir_ / "port");
        controlPort_ = readNumber(dir_ / "control");
    }
    ~VirtualPrinter() {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so it has stopped writing before its folder is removed.
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;

    bool started() const { return pid_ > 0 && port_ > 0 && controlPort_ > 0; }

    // The processor time it has used so far, in ms (Linux: /proc).
    long cpuMs() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name may itself hold spaces or parentheses, so counting starts after the last ')',
        // at field 3. Fields 14 and 15 are user and system time in clock ticks; at 100 ticks per
        // second, 7 + 3 ticks give 100 ms.
        std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the name
        std::string field;
        long user = 0, system = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) user = std::stol(field);
            if (n == 15) system = std::stol(field);
        }
        return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
    }
    int port() const { return port_; }
    int connect() const { return connectTo(port_); }

    // Sends one control line and returns the answer line.
    std::string control(const std::string& line) {
        if (control_ < 0) control_ = connectTo(controlPort_);
        send(control_, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL);
        std::string answer;
        for (;;) {
            // Reads byte by byte so that nothing after the newline is consumed. A close, an error
            // or 3 s of silence also ends the answer, which may then be partial or empty.
            const Received r = receive(control_, 1);
            if (r.data.empty() || r.data == "\n") break;
            answer += r.data;
        }
        return answer;
    }

    std::string log() const {
        std::ifstream file(dir_ / "log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool jobRecorded() const { return fs::exists(dir_ / "jobs" / "job-0001.bin"); }

private:
    static int readNumber(const fs::path& file) {
        std::ifstream in(file);
        // Stays 0 if the file is missing or empty, which started() takes as not started.
        int n = 0;
        in >> n;
        return n;
    }
    // Together with the process id, gives each printer of a test run its own folder.
    static inline int counter_ = 0;
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0, controlPort_ = 0;
    // Opened by the first control() call and reused until the destructor closes it.
    int control_ = -1;
};

// A socket closed when the test ends.
struct Socket {
    int fd;
    explicit Socket(int s) : fd(s) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

}  // namespace vprinter
