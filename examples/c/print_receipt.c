/*
 * Composes a receipt with the receipt library (TilloroReceipt.h), prints
 * it through TilloroEx's C functions and waits until the printer says it
 * has printed.
 *
 *   print_receipt_c tcp://127.0.0.1:9100 [logo.png]
 *
 * Any printer address works (serial:/dev/ttyUSB0?baud=38400, usb:, ...).
 * examples/ prints this receipt, byte for byte, in C, C++, Python and C#.
 * One id per receipt: a program that prints many gives each its own.
 */
#include <stdio.h>

#include <TilloroApi.h>
#include <TilloroReceipt.h>

/* Composes the receipt into r; 0 on success. */
static int compose(TlReceipt* r, const char* logo) {
    static const int widths[] = {2, 0, 6};
    static const int aligns[] = {TL_ALIGN_RIGHT, TL_ALIGN_LEFT, TL_ALIGN_RIGHT};
    static const char* const espresso[] = {"1", "Espresso", "2.40"};
    static const char* const croissant[] = {"1", "Croissant", "1.90"};
    int error = TlReceiptStyle(r, TL_STYLE_ALIGN, TL_ALIGN_CENTER);
    /* A logo that cannot be read is left out; the rest still prints. */
    if (logo && TlReceiptImageFile(r, logo, 0, TL_DITHER_THRESHOLD) != TL_ERROR_NONE)
        fprintf(stderr, "no logo: %s\n", TlReceiptLastErrorMessage());
    error = error || TlReceiptStyle(r, TL_STYLE_EMPHASIS, 1) || TlReceiptLine(r, "TILLORO CAFÉ") ||
            TlReceiptStyle(r, TL_STYLE_EMPHASIS, 0) || TlReceiptStyle(r, TL_STYLE_ALIGN, TL_ALIGN_LEFT) ||
            TlReceiptColumns(r, 3, widths, aligns) || TlReceiptRow(r, 3, espresso) ||
            TlReceiptRow(r, 3, croissant) || TlReceiptRule(r, "-") ||
            TlReceiptLeftRight(r, "TOTAL", "4.30", ".") || TlReceiptLine(r, "Merci, à bientôt !") ||
            TlReceiptQr(r, "https://example.com/receipt/0001", 6, 1) || TlReceiptCut(r, 1, 3) ||
            TlReceiptConfirm(r, "0001");
    return error;
}

int main(int argc, char** argv) {
    TlReceipt* receipt;
    StreamHandle printer;
    const char* bytes;
    size_t length;
    int ok;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s ADDRESS [LOGO.png]\n", argv[0]);
        return 2;
    }
    receipt = TlReceiptCreate("80mm");
    if (receipt == NULL || compose(receipt, argc == 3 ? argv[2] : NULL) != TL_ERROR_NONE) {
        fprintf(stderr, "cannot compose the receipt: %s\n", TlReceiptLastErrorMessage());
        TlReceiptFree(receipt);
        return 1;
    }
    bytes = TlReceiptBytes(receipt, &length);

    printer = TlOpenUriA(argv[1]);
    if (printer == NULL) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], TlLastErrorMessage());
        TlReceiptFree(receipt);
        return 1;
    }
    ok = TlWrite(printer, bytes, (int)length) == (int)length && TlWaitPrinted(printer, "0001", 10000, NULL) == 1;
    if (ok)
        printf("printed %d bytes: the printer confirmed it\n", (int)length);
    else
        fprintf(stderr, "not printed: %s\n", TlLastErrorMessage());
    TlClose(printer);
    TlReceiptFree(receipt);
    return ok ? 0 : 1;
}
