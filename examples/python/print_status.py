#!/usr/bin/env python3
"""Prints a short receipt and reads the printer's status back.

    python3 print_status.py tcp://127.0.0.1:9100

Through the tilloroex package (bindings/python: `pip install
bindings/python`, or PYTHONPATH=bindings/python/src). It finds the library
by name, or at the path in TILLOROEX_LIBRARY (on Windows a 32-bit DLL needs
a 32-bit Python).
"""
import sys

import tilloroex


def yes_no(flag):
    return {True: "yes", False: "no"}.get(flag, "unknown")


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} ADDRESS", file=sys.stderr)
        return 2
    print("TilloroEx", tilloroex.version())
    try:
        with tilloroex.open(sys.argv[1]) as printer:
            written = printer.write(b"\x1b@Hello from Python\n\x1dVB\x03")
            status = printer.status(timeout_ms=2000)
    except tilloroex.Error as e:  # e.code is the TL_ERROR_... code, e.reason the reason
        print(f"{sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    print(f"printed {written} bytes; online: {yes_no(status.online)}, "
          f"paper out: {yes_no(status.paper_out)}, cover open: {yes_no(status.cover_open)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
