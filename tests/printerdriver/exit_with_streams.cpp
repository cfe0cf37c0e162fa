// A program that ends with network streams still open: binds the driver
// named first, opens COUNT streams to ADDRESS:PORT with TIMEOUT, writes
// BYTES to each, and returns from main without closing them.
//     exit_with_streams DRIVER ADDRESS PORT TIMEOUT COUNT BYTES
// Exit codes: 0 done, 1 bad arguments, 2 an open failed, 3 a write fell short.
#include <cstdlib>
#include <string>

#include "TilloroApi.h"

// The streams stay reachable until the end (not leaked, for the leak
// checker): the program ends with them open, as a program may.
StreamHandle streams[64];

int main(int argc, char** argv) {
    if (argc != 7 || TlApiInitA(argv[1]) != 1) return 1;
    const auto port = static_cast<unsigned short>(std::atoi(argv[3]));
    const int timeout = std::atoi(argv[4]);
    const int count = std::atoi(argv[5]);
    if (count < 0 || count > 64) return 1;
    const std::string job(static_cast<size_t>(std::atoi(argv[6])), 'j');
    for (int i = 0; i < count; ++i) {
        StreamHandle stream = streams[i] = TlOpenNet3(argv[2], port, timeout);
        if (!stream) return 2;
        if (TlWrite(stream, job.data(), static_cast<int>(job.size())) != static_cast<int>(job.size()))
            return 3;
    }
    return 0;
}
