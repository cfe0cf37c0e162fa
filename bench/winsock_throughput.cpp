// Windows (and Wine): TlWrite through the DLLs against raw Winsock send()
// to a printer thread on 127.0.0.1, at 64 B, 4 KiB and 64 KiB writes,
// alternating rounds, medians. Raw sockets are tried with their default
// options (Nagle) and with TCP_NODELAY, which tells whether this Winsock
// joins small writes. A plain program: Google Benchmark is not built for
// MinGW. Usage: tilloro_bench_winsock.exe [rounds, default 7]
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"

namespace {

constexpr int kIoTimeoutMs = 10000;

// kRawLikeDriver: set up as our driver sets up its sockets (TCP_NODELAY,
// a 64 KiB send buffer), to tell the driver's own cost from its options'.
enum Path { kTilloro, kRawDefault, kRawNoDelay, kRawLikeDriver };

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "%s failed (%d)\n", what, WSAGetLastError());
    std::exit(1);
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A printer that takes one connection and reads it to the end.
class Peer {
public:
    Peer() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = loopback(0);
        int length = sizeof address;
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            die("listener on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const SOCKET s = accept(listener_, nullptr, nullptr);
            std::vector<char> buffer(256 << 10);
            while (s != INVALID_SOCKET && recv(s, buffer.data(), static_cast<int>(buffer.size()), 0) > 0) {
            }
            closesocket(s);
        });
    }
    ~Peer() {
        thread_.join();
        closesocket(listener_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    unsigned short port() const { return port_; }

private:
    SOCKET listener_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// Seconds to write total bytes in pieces of size through path; the close,
// which waits for the printer to read it all, is outside the timing.
double timeJob(Path path, int size, long long total) {
    const std::string piece(static_cast<size_t>(size), 'A');
    const long long pieces = total / size;
    Peer peer;
    double seconds = 0;
    if (path == kTilloro) {
        StreamHandle stream = TlOpenNet3("127.0.0.1", peer.port(), kIoTimeoutMs);
        if (!stream) die("TlOpenNet3");
        const auto begin = std::chrono::steady_clock::now();
        for (long long i = 0; i < pieces; ++i)
            if (TlWrite(stream, piece.data(), size) != size) die("TlWrite");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        TlClose(stream);
    } else {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = loopback(peer.port());
        if (s == INVALID_SOCKET ||
            connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            die("connect");
        const BOOL on = TRUE;
        if (path == kRawNoDelay || path == kRawLikeDriver)
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        const int sendBuffer = 64 << 10;
        if (path == kRawLikeDriver)
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
                       sizeof sendBuffer);
        const auto begin = std::chrono::steady_clock::now();
        for (long long i = 0; i < pieces; ++i) {
            int done = 0;
            while (done < size) {
                const int n = send(s, piece.data() + done, size - done, 0);
                if (n <= 0) die("send");
                done += n;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        shutdown(s, SD_SEND);
        char scratch[64];
        while (recv(s, scratch, sizeof scratch, 0) > 0) {
        }
        closesocket(s);
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) die("WSAStartup");
    if (TlApiInitA("Tilloro.dll") != 1) {
        std::fprintf(stderr, "cannot bind TilloroEx to Tilloro.dll: %s\n", TlLastErrorMessage());
        return 1;
    }
    const char* names[] = {"TlWrite", "raw send, default", "raw send, TCP_NODELAY",
                           "raw, driver's options"};
    for (int size : {64, 4096, 65536}) {
        const long long total = size == 64 ? (4LL << 20) : (64LL << 20);
        std::vector<double> times[4];
        for (int round = 0; round < rounds; ++round)
            for (int path : {kTilloro, kRawDefault, kRawNoDelay, kRawLikeDriver})  // alternating
                times[path].push_back(timeJob(static_cast<Path>(path), size, total));
        double medians[4];
        for (int path = 0; path < 4; ++path) {
            medians[path] = median(times[path]);
            std::printf("  %6d B writes  %-23s %9.1f MB/s\n", size, names[path],
                        static_cast<double>(total) / medians[path] / 1e6);
        }
        const double vsDefault = medians[kRawDefault] / medians[kTilloro];
        std::printf("  %6d B  TlWrite / raw default %.3f (goal >= 0.97: %s),  / raw TCP_NODELAY %.3f,"
                    "  / raw with the driver's options %.3f;  raw default / raw TCP_NODELAY %.2f"
                    " (above 1: Nagle joins small writes)\n",
                    size, vsDefault, vsDefault >= 0.97 ? "ok" : "MISSED",
                    medians[kRawNoDelay] / medians[kTilloro],
                    medians[kRawLikeDriver] / medians[kTilloro],
                    medians[kRawNoDelay] / medians[kRawDefault]);
    }
    WSACleanup();
    return 0;
}
