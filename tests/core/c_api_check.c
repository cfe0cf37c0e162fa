/* A plain C99 client of TilloroApi.h: it must compile cleanly with
 * -std=c99 -Wall -Wextra -pedantic -Werror, link, and run. Usage:
 * c_api_check <driver library>. Exits 0 when every call behaved. */
#include <stdio.h>
#include <string.h>

#include "TilloroApi.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char buffer[16];
    StreamHandle streams[9];
    int i;

    if (argc < 2) return 2;
    check(TlApiInitA(argv[1]) == 1, "TlApiInitA");
    check(TlApiInitW(L"ignored-once-bound") == 1, "TlApiInitW");

    streams[0] = TlOpenCom(L"COM1", 9600);
    streams[1] = TlOpenCom2("COM2", 9600);
    streams[2] = TlOpenLpt(L"LPT1");
    streams[3] = TlOpenLpt2("LPT2");
    streams[4] = TlOpenNet("10.0.0.1");
    streams[5] = TlOpenNet2("10.0.0.2", 9100);
    streams[6] = TlOpenNet3("10.0.0.3", 9100, 1000);
    streams[7] = TlOpenUsb();
    streams[8] = TlOpenUsbById(0x0519, 0x0001);
    for (i = 0; i < 9; ++i) {
        check(streams[i] != NULL, "open");
        check(TlWrite(streams[i], "\x1b@", 2) == 2, "TlWrite");
        check(TlRead(streams[i], buffer, (int)sizeof buffer) == (int)sizeof buffer, "TlRead");
        TlClose(streams[i]);
    }
    check(TlRead(NULL, buffer, 1) == 0, "TlRead(NULL)");
    check(TlWrite(NULL, "x", 1) == 0, "TlWrite(NULL)");
    TlClose(NULL);
    return failures == 0 ? 0 : 1;
}
