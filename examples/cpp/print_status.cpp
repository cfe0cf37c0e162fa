// Prints a short receipt through a C++ stream opened by its printer
// address and asks the printer's status (the real-time requests DLE EOT).
//
//   print_status_cpp tcp://127.0.0.1:9100
//
// The classes are exported as C++: build with the same compiler family as
// the library (GCC or Clang on Linux, MinGW-w64 g++ for the Windows DLLs).
#include <iostream>
#include <memory>
#include <string>

#include <TilloroEx.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " ADDRESS   (tcp://HOST[:PORT], serial:DEVICE, usb:, ...)\n";
        return 2;
    }
    std::unique_ptr<TilloroStream> printer = TilloroAddress::open(argv[1]);
    if (!printer) {
        std::cerr << "cannot open " << argv[1] << ": " << TlLastErrorMessage() << "\n";
        return 1;
    }

    const std::string receipt = "\x1b@Hello from C++\n\x1dVB\x03";
    const int written = printer->write(receipt.data(), static_cast<int>(receipt.size()));
    if (written != static_cast<int>(receipt.size())) {
        std::cerr << "write failed: " << TlLastErrorMessage() << "\n";
        return 1;
    }

    TlPrinterStatus status;
    if (tilloroQueryStatus(*printer, 2000, status) <= 0) {
        std::cerr << "no status: " << TlLastErrorMessage() << "\n";
        return 1;
    }
    std::cout << "TilloroEx " << TlVersion() << ": printed " << written
              << " bytes; online: " << (status.online == 1 ? "yes" : "no") << "\n";
    return 0;  // destroying the stream closes the connection
}
