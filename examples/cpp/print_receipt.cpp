// Composes a receipt with the receipt library's C++ class, prints it on a
// stream opened by its printer address and waits until the printer says
// it has printed.
//
//   print_receipt_cpp tcp://127.0.0.1:9100 [logo.png]
//
// The same receipt as examples/c/print_receipt.c, byte for byte.
#include <cstdio>
#include <memory>
#include <string>

#include <TilloroApi.h>
#include <TilloroReceipt.h>
#include <TilloroStreams.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ADDRESS [LOGO.png]   (tcp://HOST[:PORT], serial:DEVICE, ...)\n",
                     argv[0]);
        return 2;
    }
    TilloroReceipt receipt(TilloroReceiptProfile::builtin("80mm"));
    try {
        receipt.style(TL_STYLE_ALIGN, TL_ALIGN_CENTER);
        try {
            if (argc == 3) receipt.imageFile(argv[2], 0, TL_DITHER_THRESHOLD);
        } catch (const TilloroReceiptError& e) {  // no logo; the rest still prints
            std::fprintf(stderr, "no logo: %s\n", e.what());
        }
        receipt.style(TL_STYLE_EMPHASIS, 1).line("TILLORO CAFÉ").style(TL_STYLE_EMPHASIS, 0);
        receipt.style(TL_STYLE_ALIGN, TL_ALIGN_LEFT);
        receipt.columns({{2, TL_ALIGN_RIGHT}, {0, TL_ALIGN_LEFT}, {6, TL_ALIGN_RIGHT}});
        receipt.row({"1", "Espresso", "2.40"}).row({"1", "Croissant", "1.90"}).rule("-");
        receipt.leftRight("TOTAL", "4.30", ".").line("Merci, à bientôt !");
        receipt.qr("https://example.com/receipt/0001").cut(true, 3).confirm("0001");
    } catch (const TilloroReceiptError& e) {
        std::fprintf(stderr, "cannot compose the receipt: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<TilloroStream> printer = TilloroAddress::open(argv[1]);
    if (!printer) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], TlLastErrorMessage());
        return 1;
    }
    const std::string& bytes = receipt.bytes();
    const int length = static_cast<int>(bytes.size());
    const bool printed = printer->write(bytes.data(), length) == length &&
                         tilloroWaitPrinted(*printer, "0001", 10000) == 1;
    if (printed) std::printf("printed %d bytes: the printer confirmed it\n", length);
    else std::fprintf(stderr, "not printed: %s\n", TlLastErrorMessage());
    printer->close();
    return printed ? 0 : 1;
}
