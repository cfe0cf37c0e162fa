// A program of a shop that submits receipts to a spool, for the spool's
// process tests:
//   tlx_spool_child DIR ADDRESS|- COUNT PREFIX
// submits COUNT receipts "<PREFIX-k>" (k from 0), writing each job's id on
// a line of standard output once TlSpoolSubmit has returned. With an
// ADDRESS its worker then sends until the program is killed; with "-" it
// exits when it has submitted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "TilloroSpool.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DIR ADDRESS|- COUNT PREFIX\n", argv[0]);
        return 2;
    }
    if (TlApiInitA(TILLORO_DRIVER_FILE) != 1) return 3;
    const std::string address = argv[2];
    TlSpool* spool = TlSpoolOpen(argv[1], address == "-" ? nullptr : address.c_str(), TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) {
        std::fprintf(stderr, "%s\n", TlLastErrorMessage());
        return 4;
    }
    const int count = std::atoi(argv[3]);
    for (int k = 0; k < count; ++k) {
        const std::string receipt = "<" + std::string(argv[4]) + "-" + std::to_string(k) + ">";
        char id[32];
        if (TlSpoolSubmit(spool, receipt.data(), static_cast<int>(receipt.size()), id) != 1) {
            std::fprintf(stderr, "%s\n", TlLastErrorMessage());
            return 5;
        }
        std::printf("%s %s\n", id, receipt.c_str());
        std::fflush(stdout);
    }
    if (address == "-") {
        TlSpoolClose(spool);
        return 0;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
