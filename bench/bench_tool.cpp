// The helper programs bench/run.sh times and counts with, one per
// subcommand:
//   sink [RATE]          a printer on 127.0.0.1: prints its port, takes one
//                        connection, reads to the end (at RATE bytes/s if
//                        given, through a 4 KiB receive buffer), answers
//                        every DLE EOT n with one status byte, and prints
//                        bytes=, seconds= and busy= (the fraction of its
//                        time it had data waiting) when the sender closes.
//   writes PORT N SIZE   N TlWrite of SIZE bytes to the sink, then TlClose.
//   status PORT N        N status round trips (DLE EOT 1, a one-byte read).
//   serial N             N TlWrite of 64 bytes to a serial port (a pty).
//   streams N tilloro|raw  N connections to a listener of its own, by
//                        TlOpenNet3 or by plain sockets; prints rss_kib=.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TilloroApi.h"

namespace {

constexpr char kDle = 0x10;
constexpr char kEot = 0x04;
constexpr int kIoTimeoutMs = 10000;
constexpr int kPacedTickMs = 2;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tilloro_bench_tool: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int listenOnLoopback(int backlog, int receiveBuffer, unsigned short* port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("listener on 127.0.0.1");
    *port = ntohs(address.sin_port);
    return s;
}

void bindDriver() {
    if (TlApiInitA(BENCH_DRIVER_FILE) != 1) die(std::string("cannot bind to ") + BENCH_DRIVER_FILE);
}

StreamHandle openNet(unsigned short port) {
    StreamHandle stream = TlOpenNet3("127.0.0.1", port, kIoTimeoutMs);
    if (!stream) die(std::string("TlOpenNet3: ") + TlLastErrorMessage());
    return stream;
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int sink(double rate) {
    unsigned short port = 0;
    const int listener = listenOnLoopback(1, rate > 0 ? 4096 : 0, &port);
    std::printf("%u\n", port);
    std::fflush(stdout);
    const int s = accept(listener, nullptr, nullptr);
    if (s < 0) die("accept");
    std::vector<char> buffer(256 << 10);
    long long bytes = 0;
    long ticks = 0, busyTicks = 0;
    double allowance = 0, start = 0, last = 0;
    bool sawDle = false, afterEot = false;
    for (;;) {
        size_t want = buffer.size();
        if (rate > 0 && bytes > 0) {  // paced: a tick's worth, and was anything waiting?
            const timespec tick{0, kPacedTickMs * 1000000L};
            nanosleep(&tick, nullptr);
            const double now = seconds();
            allowance += rate * (now - last);
            last = now;
            int waiting = 0;
            ioctl(s, FIONREAD, &waiting);
            ++ticks;
            if (waiting > 0) ++busyTicks;
            if (allowance < 1) continue;
            want = std::min(want, static_cast<size_t>(allowance));
        }
        const ssize_t n = recv(s, buffer.data(), want, 0);
        if (n <= 0) break;
        if (bytes == 0) start = last = seconds();
        bytes += n;
        allowance -= static_cast<double>(n);
        if (allowance < 0) allowance = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[static_cast<size_t>(i)];
            if (afterEot) {
                afterEot = false;
                const char status = 0x12;
                send(s, &status, 1, MSG_NOSIGNAL);
            } else if (sawDle && c == kEot) {
                afterEot = true;
            }
            sawDle = c == kDle;
        }
    }
    const double elapsed = bytes > 0 ? seconds() - start : 0;
    std::printf("bytes=%lld seconds=%.3f busy=%.5f\n", bytes, elapsed,
                ticks > 0 ? static_cast<double>(busyTicks) / static_cast<double>(ticks) : 1.0);
    close(s);
    close(listener);
    return 0;
}

int writes(unsigned short port, long count, int size) {
    bindDriver();
    StreamHandle stream = openNet(port);
    const std::string piece(static_cast<size_t>(size), 'A');
    for (long i = 0; i < count; ++i)
        if (TlWrite(stream, piece.data(), size) != size) die("TlWrite");
    TlClose(stream);
    return 0;
}

int status(unsigned short port, long count) {
    bindDriver();
    StreamHandle stream = openNet(port);
    const char request[3] = {kDle, kEot, 1};
    char answer = 0;
    for (long i = 0; i < count; ++i)
        if (TlWrite(stream, request, 3) != 3 || TlRead(stream, &answer, 1) != 1) die("status");
    TlClose(stream);
    return 0;
}

// The pty's other side is read by a thread (not traced by strace -c
// without -f), so the counts are those of the writing thread alone.
int serial(long count) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("pty");
    const std::string slave = ptsname(master);
    std::thread drain([master] {
        char scratch[4096];
        while (read(master, scratch, sizeof scratch) > 0) {
        }
    });
    bindDriver();
    StreamHandle stream = TlOpenCom2(slave.c_str(), 115200);
    if (!stream) die(std::string("TlOpenCom2: ") + TlLastErrorMessage());
    const char piece[64] = {};
    for (long i = 0; i < count; ++i)
        if (TlWrite(stream, piece, sizeof piece) != static_cast<int>(sizeof piece)) die("TlWrite");
    TlClose(stream);
    close(master);  // ends the drain's read
    drain.join();
    return 0;
}

long rssKib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    if (f) std::fclose(f);
    return kib;
}

int streams(int count, bool tilloro) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    unsigned short port = 0;
    const int listener = listenOnLoopback(count + 16, 0, &port);
    std::vector<int> accepted;
    std::thread acceptor([&] {
        for (int i = 0; i < count; ++i) {
            const int s = accept(listener, nullptr, nullptr);
            if (s < 0) break;
            accepted.push_back(s);
        }
    });
    if (tilloro) bindDriver();
    std::vector<StreamHandle> ours;
    std::vector<int> raw;
    for (int i = 0; i < count; ++i) {
        if (tilloro) {
            ours.push_back(openNet(port));
        } else {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(port);
            if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                die("connect");
            raw.push_back(s);
        }
    }
    acceptor.join();
    std::printf("rss_kib=%ld\n", rssKib());
    std::fflush(stdout);
    for (int s : accepted) close(s);  // first, so that our graceful closes end at once
    for (StreamHandle stream : ours) TlClose(stream);
    for (int s : raw) close(s);
    close(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    auto number = [&](int i) { return argc > i ? std::atol(argv[i]) : 0L; };
    if (command == "sink") return sink(static_cast<double>(number(2)));
    if (command == "writes" && argc == 5)
        return writes(static_cast<unsigned short>(number(2)), number(3), static_cast<int>(number(4)));
    if (command == "status" && argc == 4) return status(static_cast<unsigned short>(number(2)), number(3));
    if (command == "serial" && argc == 3) return serial(number(2));
    if (command == "streams" && argc == 4)
        return streams(static_cast<int>(number(2)), std::strcmp(argv[3], "tilloro") == 0);
    std::fprintf(stderr, "usage: see the top of bench/bench_tool.cpp\n");
    return 2;
}
