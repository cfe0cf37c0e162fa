#!/usr/bin/env python3
"""Prints a short receipt through TilloroEx's C functions with ctypes and
reads the printer's status back.

    python3 print_status.py tcp://127.0.0.1:9100

The library is looked up as TILLOROEX_LIBRARY names it, else by its usual
name (libTilloroEx.so.1 on Linux, TilloroEx.dll on Windows, where a 32-bit
DLL needs a 32-bit Python).

Every function used is declared with argtypes and restype. Without them
ctypes passes and returns a C int: a StreamHandle (a pointer) comes back cut
to 32 bits on a 64-bit system, and the next call with it crashes.
"""
import ctypes
import os
import sys


class TlPrinterStatus(ctypes.Structure):
    # The same fields in the same order as TlPrinterStatus in TilloroApi.h.
    _fields_ = [("answered", ctypes.c_int), ("raw", ctypes.c_ubyte * 4)] + [
        (name, ctypes.c_int)
        for name in ("online", "drawer", "feedButton", "coverOpen", "paperNearEnd", "paperOut",
                     "mechanicalError", "autocutterError", "unrecoverableError",
                     "recoverableError", "error")
    ]


def load_tilloroex():
    default = "TilloroEx.dll" if os.name == "nt" else "libTilloroEx.so.1"
    lib = ctypes.CDLL(os.environ.get("TILLOROEX_LIBRARY", default))
    StreamHandle = ctypes.c_void_p  # an opaque pointer, never an int
    lib.TlVersion.argtypes = []
    lib.TlVersion.restype = ctypes.c_char_p
    lib.TlOpenUriA.argtypes = [ctypes.c_char_p]
    lib.TlOpenUriA.restype = StreamHandle
    lib.TlWrite.argtypes = [StreamHandle, ctypes.c_char_p, ctypes.c_int]
    lib.TlWrite.restype = ctypes.c_int
    lib.TlQueryStatus.argtypes = [StreamHandle, ctypes.c_int, ctypes.POINTER(TlPrinterStatus)]
    lib.TlQueryStatus.restype = ctypes.c_int
    lib.TlClose.argtypes = [StreamHandle]
    lib.TlClose.restype = None
    lib.TlLastErrorMessage.argtypes = []
    lib.TlLastErrorMessage.restype = ctypes.c_char_p
    return lib


def yes_no(flag):
    return {1: "yes", 0: "no"}.get(flag, "unknown")


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} ADDRESS", file=sys.stderr)
        return 2
    tl = load_tilloroex()
    print("TilloroEx", tl.TlVersion().decode())

    printer = tl.TlOpenUriA(sys.argv[1].encode())
    if not printer:
        print(f"cannot open {sys.argv[1]}: {tl.TlLastErrorMessage().decode()}", file=sys.stderr)
        return 1
    try:
        receipt = b"\x1b@Hello from Python\n\x1dVB\x03"
        written = tl.TlWrite(printer, receipt, len(receipt))
        if written != len(receipt):
            print("write failed:", tl.TlLastErrorMessage().decode(), file=sys.stderr)
            return 1
        status = TlPrinterStatus()
        if tl.TlQueryStatus(printer, 2000, ctypes.byref(status)) <= 0:
            print("no status:", tl.TlLastErrorMessage().decode(), file=sys.stderr)
            return 1
        print(f"printed {written} bytes; online: {yes_no(status.online)}, "
              f"paper out: {yes_no(status.paperOut)}, cover open: {yes_no(status.coverOpen)}")
        return 0
    finally:
        tl.TlClose(printer)


if __name__ == "__main__":
    sys.exit(main())
