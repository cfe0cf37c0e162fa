/*
 * A Windows host of TilloroEx that loads it at run time, as .NET, VB6 and
 * other hosts do, and prints to a listener of its own on 127.0.0.1.
 *
 *   host_client cdecl   <TilloroEx.dll>   loads the DLL by its full path
 *       with no flags (from a folder of its own, not the program's), opens a network
 *       stream through the default driver and writes through it.
 *   host_client stdcall <TilloroEx.dll>   the same through the stdcall
 *       entry points ("TlOpenNet3Std", ...); on 32-bit Windows it also checks
 *       that each removes its arguments from the stack, as stdcall callers
 *       (VB6, VBA) expect, and that the cdecl ones do not.
 *
 * Plain C linked statically, so that it needs nothing beside itself.
 * Exits 0 when the listener received what was written.
 */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef void* Stream;

static int fail(const char* what) {
    fprintf(stderr, "host_client: %s\n", what);
    return 1;
}

/* The DLL's path as Windows writes it ("/a/b" from the test is "Z:\a\b"). */
static void windowsPath(const char* in, wchar_t* out, size_t size) {
    size_t n = 0;
    if (in[0] == '/' && size > 2) {
        out[n++] = L'Z';
        out[n++] = L':';
    }
    for (; *in && n + 1 < size; ++in) out[n++] = *in == '/' ? L'\\' : (wchar_t)(unsigned char)*in;
    out[n] = 0;
}

#if defined(__i386__)
/* Calls fn with count 32-bit arguments as a stdcall caller does (pushed
 * right to left, nothing removed afterwards) and returns how many bytes of
 * them fn left on the stack: 0 for a stdcall function, 4 * count for a
 * cdecl one. *result is fn's result. */
static unsigned bytesLeft(void* fn, const unsigned* args, unsigned count, unsigned* result) {
    unsigned ret, left;
    __asm__ volatile(
        "mov %[count], %%ecx\n\t"
        "mov %%esp, %%esi\n\t"
        "1:\n\t"
        "test %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[args],%%ecx,4)\n\t"
        "dec %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[fn]\n\t"
        "mov %%esi, %%ecx\n\t"
        "sub %%esp, %%ecx\n\t"
        "mov %%esi, %%esp\n\t"
        : "=&a"(ret), "=&c"(left)
        : [fn] "r"(fn), [args] "r"(args), [count] "g"(count)
        : "esi", "edx", "memory", "cc");
    *result = ret;
    return left;
}
#endif

/* Calls a function of the DLL with up to three 32-bit or pointer
 * arguments; with stdcall, checks (32-bit) that it removed them. */
typedef struct Caller {
    HMODULE dll;
    int stdcall;
    int wrongConvention; /* a function left the wrong amount on the stack */
} Caller;

static void* entry(Caller* c, const char* name) {
    char full[64];
    snprintf(full, sizeof full, "%s%s", name, c->stdcall ? "Std" : "");
    void* fn = (void*)GetProcAddress(c->dll, full);
    if (!fn) fprintf(stderr, "host_client: no export %s\n", full);
    return fn;
}

static size_t call3(Caller* c, const char* name, unsigned count, size_t a, size_t b, size_t d) {
    void* fn = entry(c, name);
    if (!fn) {
        c->wrongConvention = 1;
        return 0;
    }
#if defined(__i386__)
    unsigned args[3] = {(unsigned)a, (unsigned)b, (unsigned)d};
    unsigned result = 0;
    unsigned left = bytesLeft(fn, args, count, &result);
    unsigned expected = c->stdcall ? 0 : 4 * count;
    if (left != expected) {
        fprintf(stderr, "host_client: %s%s left %u bytes on the stack, not %u\n", name,
                c->stdcall ? "Std" : "", left, expected);
        c->wrongConvention = 1;
    }
    return result;
#else
    /* One calling convention on x86-64: any pointer type calls it. */
    (void)count;
    return ((size_t(*)(size_t, size_t, size_t))fn)(a, b, d);
#endif
}

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: host_client cdecl|stdcall TilloroEx.dll");
    Caller caller = {NULL, strcmp(argv[1], "stdcall") == 0, 0};

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("no Winsock");
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0)
        return fail("no listener on 127.0.0.1");

    wchar_t path[MAX_PATH];
    windowsPath(argv[2], path, MAX_PATH);
    /* As VB6's Declare ... Lib "C:\...\TilloroEx.dll" and most hosts load
     * a DLL: by its full path with no flags, so that Windows looks for the
     * DLL's own imports in the program's folder, not the DLL's. It loads
     * because TilloroEx.dll imports no DLL of ours or of MinGW's. The
     * plain LoadLibraryW and LoadLibraryExW(path, NULL, 0) take the same
     * path through the loader; both are asked. */
    caller.dll = LoadLibraryExW(path, NULL, 0);
    if (!caller.dll) {
        fprintf(stderr, "host_client: LoadLibraryExW(path, NULL, 0) failed with %lu\n", GetLastError());
        return 1;
    }
    if (LoadLibraryW(path) != caller.dll) return fail("LoadLibraryW gave another module");
    FreeLibrary(caller.dll); /* the second reference */

    const char text[] = "printed through the default driver";
    Stream stream = (Stream)call3(&caller, "TlOpenNet3", 3, (size_t) "127.0.0.1",
                                  ntohs(address.sin_port), 3000);
    if (!stream) {
        const char* why = (const char*)call3(&caller, "TlLastErrorMessage", 0, 0, 0, 0);
        fprintf(stderr, "host_client: the open failed: %s\n", why ? why : "?");
        return 1;
    }
    int written = (int)call3(&caller, "TlWrite", 3, (size_t)stream, (size_t)text, sizeof text - 1);
    call3(&caller, "TlClose", 1, (size_t)stream, 0, 0);
    const char* version = (const char*)call3(&caller, "TlVersion", 0, 0, 0, 0);
    if (written != (int)(sizeof text - 1)) return fail("the write fell short");

    SOCKET peer = accept(listener, NULL, NULL);
    char received[64] = {0};
    int got = 0, n;
    while (peer != INVALID_SOCKET && got < (int)sizeof received - 1 &&
           (n = recv(peer, received + got, (int)sizeof received - 1 - got, 0)) > 0)
        got += n;
    if (strcmp(received, text) != 0) return fail("the listener did not receive the text");
    if (caller.wrongConvention) return 1;
    printf("TilloroEx %s (%s): the listener received \"%s\"\n", version ? version : "?", argv[1],
           received);
    return 0;
}
