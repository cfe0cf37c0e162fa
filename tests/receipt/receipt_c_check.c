/* A plain C99 client of the receipt library's header: composes a line and
 * checks its bytes. */
#include <stdio.h>
#include <string.h>

#include "TilloroReceipt.h"

int main(void) {
    TlReceipt* receipt = TlReceiptCreate("58mm");
    size_t length = 0;
    const char* bytes;
    int ok;
    if (!receipt) return 1;
    ok = TlReceiptLine(receipt, "C99") == TL_ERROR_NONE && TlReceiptColumnsPerLine(receipt) == 32;
    bytes = TlReceiptBytes(receipt, &length);
    ok = ok && length == 6 && memcmp(bytes, "\x1b@C99\n", 6) == 0;
    TlReceiptFree(receipt);
    printf("%s\n", ok ? "ok" : "unexpected bytes");
    return ok ? 0 : 1;
}
