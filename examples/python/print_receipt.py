#!/usr/bin/env python3
"""Composes a receipt, prints it and waits until the printer says it printed.

    python3 print_receipt.py tcp://127.0.0.1:9100 [logo.png]

The same receipt as examples/c/print_receipt.c, byte for byte, through the
tilloroex package (bindings/python: `pip install bindings/python`, or
PYTHONPATH=bindings/python/src). It finds the libraries by name, or at the
paths in TILLOROEX_LIBRARY and TILLORORECEIPT_LIBRARY.
"""
import sys

import tilloroex
from tilloroex import Align, Dither, Style


def compose(logo=None):
    r = tilloroex.Receipt("80mm")
    r.style(Style.ALIGN, Align.CENTER)
    if logo:
        try:  # a logo that cannot be read is left out; the rest still prints
            r.image(logo, dither=Dither.THRESHOLD)
        except tilloroex.Error as e:
            print("no logo:", e, file=sys.stderr)
    r.style(Style.EMPHASIS, 1).line("TILLORO CAFÉ").style(Style.EMPHASIS, 0)
    r.style(Style.ALIGN, Align.LEFT)
    r.columns([(2, Align.RIGHT), (0, Align.LEFT), (6, Align.RIGHT)])
    r.row(["1", "Espresso", "2.40"]).row(["1", "Croissant", "1.90"]).rule("-")
    r.left_right("TOTAL", "4.30", fill=".").line("Merci, à bientôt !")
    r.qr("https://example.com/receipt/0001", 6, 1)
    return r.cut(partial=True, feed_lines=3).confirm("0001")


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: print_receipt.py ADDRESS [LOGO.png]", file=sys.stderr)
        return 2
    try:
        receipt = compose(sys.argv[2] if len(sys.argv) == 3 else None)
    except tilloroex.Error as e:
        print("cannot compose the receipt:", e, file=sys.stderr)
        return 1
    try:
        with tilloroex.open(sys.argv[1]) as printer:
            sent = printer.write(receipt)
            printer.wait_printed("0001", timeout_ms=10000)  # raises with the reason: "paper out", ...
    except tilloroex.Error as e:
        print("not printed:", e, file=sys.stderr)
        return 1
    print("printed %d bytes: the printer confirmed it" % sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
