// Prints a short receipt through the C++ stream classes and reads the
// printer's status back with the real-time request DLE EOT 1.
//
//   print_status_cpp tcp://127.0.0.1:9100
//
// The classes are exported as C++: build with the same compiler family as
// the library (GCC or Clang on Linux, MinGW-w64 g++ for the Windows DLLs).
#include <cstdlib>
#include <iostream>
#include <string>

#include <TilloroEx.h>

#include "network_address.h"

int main(int argc, char** argv) {
    NetworkAddress address;
    if (argc != 2 || !splitNetworkAddress(argv[1], address)) {
        std::cerr << "usage: " << argv[0] << " tcp://HOST[:PORT]\n";
        return 2;
    }
    constexpr int kTimeoutMs = 5000;
    TilloroNet printer;
    printer.open(address.host.c_str(), address.port, kTimeoutMs);
    if (!printer.isOpen()) {
        std::cerr << "cannot open " << argv[1] << ": " << TlLastErrorMessage() << "\n";
        return 1;
    }

    const std::string receipt = "\x1b@Hello from C++\n\x1dVB\x03";
    const int written = printer.write(receipt.data(), static_cast<int>(receipt.size()));
    if (written != static_cast<int>(receipt.size())) {
        std::cerr << "write failed: " << TlLastErrorMessage() << "\n";
        return 1;
    }

    const char request[] = {0x10, 0x04, 0x01};  // DLE EOT 1: printer status
    char reply = 0;
    TlPrinterStatus status;
    TlClearStatus(&status);
    if (printer.write(request, sizeof request) != sizeof request || printer.read(&reply, 1) != 1 ||
        !TlDecodeStatus(1, static_cast<unsigned char>(reply), &status)) {
        std::cerr << "no status: " << TlLastErrorMessage() << "\n";
        return 1;
    }
    std::cout << "TilloroEx " << TlVersion() << ": printed " << written
              << " bytes; online: " << (status.online == 1 ? "yes" : "no") << "\n";
    return 0;  // the destructor closes the connection
}
