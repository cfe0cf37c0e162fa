// Prints a sample receipt, composed with the receipt library, to a network
// printer through TilloroEx's flat functions, waits until the printer says
// it has printed, then asks the printer for its status.
//
//   tilloro-sample-receipt [--driver FILE] [ADDRESS [PORT]]
//
// ADDRESS defaults to 127.0.0.1 and PORT to 9100. --driver names the
// printer driver library to bind (default: TilloroEx's own default). The
// logo is read from $TILLORO_SAMPLE_LOGO, else from the logo.png the build
// knows; without it the receipt has none.
// Exit status: 0 printed and status read, 1 otherwise.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TilloroApi.h"
#include "sample_builder.h"

namespace {

// DLE EOT 1: transmit printer status (answered at once, even mid-job).
const char statusRequest[] = {'\x10', '\x04', '\x01'};

void describeStatus(unsigned char status) {
    std::printf("printer status 0x%02X: %s, drawer pin %s\n", status,
                (status & 0x08) ? "offline" : "online", (status & 0x04) ? "high" : "low");
}

// The receipt's bytes; the logo left out (and said so) when it is missing.
std::string composeReceipt() {
    const char* logo = std::getenv("TILLORO_SAMPLE_LOGO");
    std::string path = logo ? logo : TILLORO_SAMPLE_LOGO_FILE;
    try {
        return tilloro::sample::composeSampleReceipt(path).bytes();
    } catch (const TilloroReceiptError& e) {  // no logo file, or no PNG reader in this build
        std::fprintf(stderr, "%s; printing without the logo\n", e.what());
        return tilloro::sample::composeSampleReceipt(std::string()).bytes();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* driver = nullptr;
    const char* address = "127.0.0.1";
    unsigned long port = 9100;
    static const option longOptions[] = {{"driver", required_argument, nullptr, 'd'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "d:hV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': driver = optarg; break;
        case 'h': std::printf("usage: %s [--driver FILE] [ADDRESS [PORT]]\n", argv[0]); return 0;
        case 'V': std::printf("tilloro-sample-receipt %s\n", TlVersion()); return 0;
        default: std::fprintf(stderr, "usage: %s [--driver FILE] [ADDRESS [PORT]]\n", argv[0]); return 1;
        }
    }
    if (argc - optind > 2) {
        std::fprintf(stderr, "usage: %s [--driver FILE] [ADDRESS [PORT]]\n", argv[0]);
        return 1;
    }
    if (optind < argc) address = argv[optind++];
    if (optind < argc) {
        char* end = nullptr;
        port = std::strtoul(argv[optind], &end, 10);
        if (end == argv[optind] || *end || port == 0 || port > 65535) {
            std::fprintf(stderr, "bad port \"%s\": give a number from 1 to 65535\n", argv[optind]);
            return 1;
        }
    }

    if (!TlApiInitA(driver)) {
        std::fprintf(stderr, "cannot load the printer driver library%s%s\n", driver ? " " : "",
                     driver ? driver : "");
        return 1;
    }
    StreamHandle printer = TlOpenNet2(address, static_cast<unsigned short>(port));
    if (!printer) {
        std::fprintf(stderr, "no printer at %s port %lu\n", address, port);
        return 1;
    }
    std::printf("connected to %s port %lu\n", address, port);

    const std::string receipt = composeReceipt();
    const int length = static_cast<int>(receipt.size());
    int sent = TlWrite(printer, receipt.data(), length);
    std::printf("sent %d of %d receipt bytes\n", sent, length);

    int ok = sent == length;
    if (ok && TlWaitPrinted(printer, tilloro::sample::kConfirmId, 10000, nullptr) == 1) {
        std::printf("the printer says the receipt has printed\n");
    } else if (ok) {
        std::fprintf(stderr, "%s\n", TlLastErrorMessage());
        ok = 0;
    }
    unsigned char status = 0;
    if (ok && TlWrite(printer, statusRequest, sizeof statusRequest) == sizeof statusRequest &&
        TlRead(printer, reinterpret_cast<char*>(&status), 1) == 1) {
        describeStatus(status);
    } else {
        std::fprintf(stderr, "no status from the printer\n");
        ok = 0;
    }
    TlClose(printer);
    return ok ? 0 : 1;
}
