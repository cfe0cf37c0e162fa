// Throughput and status round trip of TilloroEx with our driver, each
// beside the raw socket it stands for. The printer is a thread on
// 127.0.0.1. (The per-call costs are in call_bench.cpp: TilloroEx binds
// one driver per process.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // tcp_info with the segment counts
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TilloroApi.h"
#include "TilloroDriver.h"

namespace {

constexpr char kDle = 0x10;
constexpr char kEot = 0x04;
constexpr int kIoTimeoutMs = 10000;

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A printer on 127.0.0.1 that takes one connection and reads until the
// other side closes, answering every DLE EOT n with one status byte.
class Peer {
public:
    Peer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            die("listener on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        join();
        close(listener_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    unsigned short port() const { return port_; }

    // After the client has closed: the TCP segments that brought the
    // stream, per MiB of it.
    double segmentsPerMiB() {
        join();
        return bytes_ > 0 ? segments_ * 1048576.0 / static_cast<double>(bytes_) : 0;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    void serve() {
        const int s = accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        std::vector<char> buffer(256 << 10);
        bool sawDle = false;
        int afterEot = 0;  // the request's n byte still to come
        for (;;) {
            const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            bytes_ += n;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[static_cast<size_t>(i)];
                if (afterEot) {
                    afterEot = 0;
                    const char status = 0x12;
                    if (send(s, &status, 1, MSG_NOSIGNAL) != 1) break;
                } else if (sawDle && c == kEot) {
                    afterEot = 1;
                }
                sawDle = c == kDle;
            }
        }
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) segments_ = info.tcpi_segs_in;
        close(s);
    }

    int listener_ = -1;
    long long bytes_ = 0;
    double segments_ = 0;
    unsigned short port_ = 0;
    std::thread thread_;
};

// The ways of writing to the printer being compared.
// kRawLikeDriver: a raw socket set up as our driver sets up its own
// (non-blocking, at most 64 KiB unsent), to tell the driver's own cost
// from that of its socket options.
enum Path { kTilloro = 0, kRawDefault = 1, kRawNoDelay = 2, kRawLikeDriver = 3 };

// A raw blocking client socket, as a program without TilloroEx writes.
int rawConnect(unsigned short port, bool noDelay) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        die("connect to 127.0.0.1");
    const int on = 1;
    if (noDelay) setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

int rawConnectLikeDriver(unsigned short port) {
    const int s = rawConnect(port, false);
    const int unsentLimit = 64 << 10;
    setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

void rawSendAll(int s, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = send(s, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{s, POLLOUT, 0};
            poll(&p, 1, kIoTimeoutMs);
            continue;
        }
        if (n <= 0) die("send");
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// The raw status read: wait until readable, then one recv (two calls).
void rawReadStatus(int s) {
    pollfd p{s, POLLIN, 0};
    char answer = 0;
    if (poll(&p, 1, kIoTimeoutMs) != 1 || recv(s, &answer, 1, 0) != 1) die("status answer");
}

void bindTo(const char* driver) {
    if (TlApiInitA(driver) != 1) {
        std::fprintf(stderr, "cannot bind TilloroEx to %s\n", driver);
        std::exit(1);
    }
}

StreamHandle tilloroConnect(unsigned short port) {
    bindTo(BENCH_DRIVER_FILE);
    StreamHandle stream = TlOpenNet3("127.0.0.1", port, kIoTimeoutMs);
    if (!stream) {
        std::fprintf(stderr, "TlOpenNet3: %s\n", TlLastErrorMessage());
        std::exit(1);
    }
    return stream;
}

// A job written in pieces of range(1) bytes, the whole stream through
// range(0)'s path. The close, which waits for the printer to read it all,
// is outside the timing.
void BM_Write(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const auto size = static_cast<int>(state.range(1));
    const std::string piece(static_cast<size_t>(size), 'A');
    Peer peer;
    if (path == kTilloro) {
        StreamHandle stream = tilloroConnect(peer.port());
        for (auto _ : state)
            if (TlWrite(stream, piece.data(), size) != size) state.SkipWithError("TlWrite");
        TlClose(stream);
    } else {
        const int s = path == kRawLikeDriver ? rawConnectLikeDriver(peer.port())
                                             : rawConnect(peer.port(), path == kRawNoDelay);
        for (auto _ : state) rawSendAll(s, piece.data(), piece.size());
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
        shutdown(s, SHUT_WR);
        char scratch[64];
        while (recv(s, scratch, sizeof scratch, 0) > 0) {
        }
        close(s);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["segs_per_MiB"] = peer.segmentsPerMiB();
}

// A status request (DLE EOT 1) and its one-byte answer. With range(1) a
// 4 KiB piece of a job goes just before each request, so a request that
// waits for the acknowledgement of the job (Nagle) shows as ~40 ms.
void BM_Status(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const bool afterJob = state.range(1) != 0;
    const std::string job(4096, 'A');
    const char request[3] = {kDle, kEot, 1};
    Peer peer;
    if (path == kTilloro) {
        StreamHandle stream = tilloroConnect(peer.port());
        char answer = 0;
        for (auto _ : state) {
            if (afterJob) TlWrite(stream, job.data(), static_cast<int>(job.size()));
            TlWrite(stream, request, 3);
            if (TlRead(stream, &answer, 1) != 1) state.SkipWithError("TlRead");
        }
        TlClose(stream);
    } else {
        const int s = rawConnect(peer.port(), path == kRawNoDelay);
        for (auto _ : state) {
            if (afterJob) rawSendAll(s, job.data(), job.size());
            rawSendAll(s, request, 3);
            rawReadStatus(s);
        }
        close(s);
    }
}

void writeArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "bytes"});
    for (int size : {64, 4096, 65536})
        for (int path : {kTilloro, kRawDefault, kRawNoDelay, kRawLikeDriver}) b->Args({path, size});
}

void statusArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "afterJob"});
    for (int afterJob : {0, 1})
        for (int path : {kTilloro, kRawNoDelay}) b->Args({path, afterJob});
}

BENCHMARK(BM_Write)->Apply(writeArguments)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_Status)->Apply(statusArguments)->MinTime(0.3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
