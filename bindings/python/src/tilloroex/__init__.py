"""TilloroEx for Python: receipt printers over TCP/IP, serial, parallel, USB
and print queues, and the receipt builder, over the C libraries (ctypes).

    import tilloroex
    with tilloroex.open("tcp://127.0.0.1:9100") as printer:
        r = tilloroex.Receipt("80mm")
        r.line("Grüße, ¡olé!")
        r.left_right("TOTAL", "4.30", fill=".")
        r.cut()
        r.confirm("0001")
        printer.write(r)
        printer.wait_printed("0001", timeout_ms=10000)  # tilloroex.Error("paper out", ...)

The libraries are loaded on first use: from the paths in TILLOROEX_LIBRARY
and TILLORORECEIPT_LIBRARY when set (the receipt library is also looked for
beside the first), else by their names (libTilloroEx.so.1 and
libTilloroReceipt.so.1; TilloroEx.dll and TilloroReceipt.dll) through the
system's library search.
"""
from ._errors import Error, ErrorCode, Status
from ._native import LibraryNotFound
from ._printer import Printer, open
from ._receipt import Align, Barcode, CellStyle, Dither, Hri, Line, Overflow, QrModel, Receipt, Style, VerticalAlign
from ._spool import Delivery, JobState, Resolve, Spool
from ._watch import Push, StatusChange, StatusEvent, StatusWatch
from ._system import (LOG_ERROR, LOG_INFO, Hotplug, PrinterInfo, UsbDevice, UsbEvent, hotplug,
                      list_printers, probe_network, set_log_callback, use_driver, version)

__version__ = "1.0.0"

__all__ = [
    "Align", "Barcode", "CellStyle", "Delivery", "Dither", "Error", "JobState", "Resolve", "Spool", "ErrorCode", "Hotplug", "Hri", "LOG_ERROR", "LOG_INFO",
    "Line", "LibraryNotFound", "Overflow", "Printer", "PrinterInfo", "Push", "QrModel", "Receipt", "Status", "StatusChange", "StatusEvent",
    "StatusWatch", "Style", "UsbDevice", "UsbEvent", "VerticalAlign",
    "hotplug", "list_printers", "open", "probe_network", "set_log_callback", "use_driver", "version",
]
