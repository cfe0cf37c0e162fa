#!/usr/bin/env python3
"""Composes a receipt with the receipt library's C functions (ctypes),
prints it through TilloroEx and waits until the printer says it printed.

    python3 print_receipt.py tcp://127.0.0.1:9100 [logo.png]

The same receipt as examples/c/print_receipt.c, byte for byte.

The libraries are looked up as TILLOROEX_LIBRARY and TILLORORECEIPT_LIBRARY
name them, else by their usual names (libTilloroEx.so.1 and
libTilloroReceipt.so.1 on Linux, TilloroEx.dll and TilloroReceipt.dll on
Windows). Every function used is declared with argtypes and restype:
handles are pointers, never ints.
"""
import ctypes
import os
import sys

TL_STYLE_EMPHASIS, TL_STYLE_ALIGN = 1, 7
TL_ALIGN_LEFT, TL_ALIGN_CENTER, TL_ALIGN_RIGHT = 0, 1, 2
TL_DITHER_THRESHOLD = 0


def load(variable, linux_name, windows_name, functions):
    lib = ctypes.CDLL(os.environ.get(variable, windows_name if os.name == "nt" else linux_name))
    for name, restype, argtypes in functions:
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


P, S, I = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
receipt_lib = load("TILLORORECEIPT_LIBRARY", "libTilloroReceipt.so.1", "TilloroReceipt.dll", [
    ("TlReceiptCreate", P, [S]), ("TlReceiptFree", None, [P]), ("TlReceiptStyle", I, [P, I, I]),
    ("TlReceiptLine", I, [P, S]), ("TlReceiptImageFile", I, [P, S, I, I]),
    ("TlReceiptColumns", I, [P, I, ctypes.POINTER(I), ctypes.POINTER(I)]),
    ("TlReceiptRow", I, [P, I, ctypes.POINTER(S)]), ("TlReceiptRule", I, [P, S]),
    ("TlReceiptLeftRight", I, [P, S, S, S]), ("TlReceiptQr", I, [P, S, I, I]),
    ("TlReceiptCut", I, [P, I, I]), ("TlReceiptConfirm", I, [P, S]),
    ("TlReceiptBytes", ctypes.POINTER(ctypes.c_char), [P, ctypes.POINTER(ctypes.c_size_t)]),
    ("TlReceiptLastErrorMessage", S, [])])
tilloroex = load("TILLOROEX_LIBRARY", "libTilloroEx.so.1", "TilloroEx.dll", [
    ("TlOpenUriA", P, [S]), ("TlWrite", I, [P, S, I]), ("TlWaitPrinted", I, [P, S, I, P]),
    ("TlClose", None, [P]), ("TlLastErrorMessage", S, [])])


def compose(receipt, logo):
    """Raises RuntimeError with the library's reason when a step fails."""
    def check(code):
        if code != 0:
            raise RuntimeError(receipt_lib.TlReceiptLastErrorMessage().decode())
    check(receipt_lib.TlReceiptStyle(receipt, TL_STYLE_ALIGN, TL_ALIGN_CENTER))
    if logo and receipt_lib.TlReceiptImageFile(receipt, logo.encode(), 0, TL_DITHER_THRESHOLD) != 0:
        print("no logo:", receipt_lib.TlReceiptLastErrorMessage().decode(), file=sys.stderr)
    check(receipt_lib.TlReceiptStyle(receipt, TL_STYLE_EMPHASIS, 1))
    check(receipt_lib.TlReceiptLine(receipt, "TILLORO CAFÉ".encode()))
    check(receipt_lib.TlReceiptStyle(receipt, TL_STYLE_EMPHASIS, 0))
    check(receipt_lib.TlReceiptStyle(receipt, TL_STYLE_ALIGN, TL_ALIGN_LEFT))
    widths, aligns = (I * 3)(2, 0, 6), (I * 3)(TL_ALIGN_RIGHT, TL_ALIGN_LEFT, TL_ALIGN_RIGHT)
    check(receipt_lib.TlReceiptColumns(receipt, 3, widths, aligns))
    for row in (("1", "Espresso", "2.40"), ("1", "Croissant", "1.90")):
        check(receipt_lib.TlReceiptRow(receipt, 3, (S * 3)(*(cell.encode() for cell in row))))
    check(receipt_lib.TlReceiptRule(receipt, b"-"))
    check(receipt_lib.TlReceiptLeftRight(receipt, b"TOTAL", b"4.30", b"."))
    check(receipt_lib.TlReceiptLine(receipt, "Merci, à bientôt !".encode()))
    check(receipt_lib.TlReceiptQr(receipt, b"https://example.com/receipt/0001", 6, 1))
    check(receipt_lib.TlReceiptCut(receipt, 1, 3))
    check(receipt_lib.TlReceiptConfirm(receipt, b"0001"))
    length = ctypes.c_size_t()
    data = receipt_lib.TlReceiptBytes(receipt, ctypes.byref(length))
    return ctypes.string_at(data, length.value)


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: print_receipt.py ADDRESS [LOGO.png]", file=sys.stderr)
        return 2
    receipt = receipt_lib.TlReceiptCreate(b"80mm")
    try:
        job = compose(receipt, sys.argv[2] if len(sys.argv) == 3 else None)
    except RuntimeError as e:
        print("cannot compose the receipt:", e, file=sys.stderr)
        return 1
    finally:
        receipt_lib.TlReceiptFree(receipt)
    printer = tilloroex.TlOpenUriA(sys.argv[1].encode())
    if not printer:
        print("cannot open", sys.argv[1] + ":", tilloroex.TlLastErrorMessage().decode(), file=sys.stderr)
        return 1
    printed = (tilloroex.TlWrite(printer, job, len(job)) == len(job)
               and tilloroex.TlWaitPrinted(printer, b"0001", 10000, None) == 1)
    if printed:
        print("printed %d bytes: the printer confirmed it" % len(job))
    else:
        print("not printed:", tilloroex.TlLastErrorMessage().decode(), file=sys.stderr)
    tilloroex.TlClose(printer)
    return 0 if printed else 1


if __name__ == "__main__":
    sys.exit(main())
