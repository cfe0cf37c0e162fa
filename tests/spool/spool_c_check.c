/* TilloroSpool.h as plain C99: a shop's program that stores a receipt
 * (no printer: the spool is only written) and reads its state back.
 * Usage: tlx_spool_c_check DIR */
#include <stdio.h>
#include <string.h>

#include "TilloroSpool.h"

int main(int argc, char** argv) {
    static const char receipt[] = "Coffee   2.40\n";
    char id[32];
    TlSpool* spool;
    int state;
    if (argc != 2) return 2;
    spool = TlSpoolOpen(argv[1], NULL, TL_DELIVERY_AT_MOST_ONCE);
    if (!spool) {
        fprintf(stderr, "%s\n", TlLastErrorMessage());
        return 1;
    }
    if (TlSpoolSubmit(spool, receipt, (int)strlen(receipt), id) != 1) {
        fprintf(stderr, "%s\n", TlLastErrorMessage());
        TlSpoolClose(spool);
        return 1;
    }
    state = TlSpoolState(spool, id);
    TlSpoolClose(spool);
    return state == TL_JOB_QUEUED ? 0 : 1;
}
