/*
 * Prints a short receipt through the flat C functions and reads the
 * printer's status back.
 *
 *   print_status_c tcp://127.0.0.1:9100
 *
 * Any printer address works (serial:/dev/ttyUSB0?baud=38400, usb:, ...).
 */
#include <stdio.h>
#include <string.h>

#include <TilloroApi.h>
#include <TilloroVersion.h>

static const char* yesNo(int flag) {
    return flag > 0 ? "yes" : flag == 0 ? "no" : "unknown";
}

int main(int argc, char** argv) {
    /* ESC @ (initialize), the text, then feed three lines and cut (GS V 66 3). */
    static const char kReceipt[] = "\x1b@Hello from C\n\x1d" "V" "B\x03";
    StreamHandle printer;
    TlPrinterStatus status;
    int written;

    if (argc != 2) {
        fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    printf("TilloroEx %s (headers %s)\n", TlVersion(), TILLORO_VERSION_STRING);

    printer = TlOpenUriA(argv[1]);
    if (printer == NULL) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], TlLastErrorMessage());
        return 1;
    }
    written = TlWrite(printer, kReceipt, (int)(sizeof kReceipt - 1));
    if (written != (int)(sizeof kReceipt - 1)) {
        fprintf(stderr, "write failed: %s\n", TlLastErrorMessage());
        TlClose(printer);
        return 1;
    }
    if (TlQueryStatus(printer, 2000, &status) <= 0) {
        fprintf(stderr, "no status: %s\n", TlLastErrorMessage());
        TlClose(printer);
        return 1;
    }
    printf("printed %d bytes; online: %s, paper out: %s, cover open: %s\n", written,
           yesNo(status.online), yesNo(status.paperOut), yesNo(status.coverOpen));
    TlClose(printer);
    return 0;
}
