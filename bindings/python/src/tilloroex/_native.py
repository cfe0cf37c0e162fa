"""Loading the two C libraries and declaring every function the package calls.

Each function is declared once, in ``TILLOROEX_FUNCTIONS`` or
``RECEIPT_FUNCTIONS``, with its ``restype`` and ``argtypes``: handles are
pointers (``c_void_p``), never ints, so a 64-bit handle is not cut to 32
bits. The lists are also what the test of the bindings compares with the
libraries' export lists (``src/api/flat_exports.h`` and
``receipt/TilloroReceipt.def``): a C function the package leaves out is
named in ``LEFT_OUT`` with the reason.

The libraries use the C calling convention on every platform (``TILLORO_CALL``
is ``__cdecl``), so both are ``ctypes.CDLL`` and callbacks are ``CFUNCTYPE``.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from typing import Dict, List, Optional, Sequence, Tuple

P = ctypes.c_void_p  # every handle: StreamHandle, TlReceipt*, TlPrinterList*, TlHotplug*, TlStatusWatch*
S = ctypes.c_char_p  # UTF-8 (or 8-bit) text in
W = ctypes.c_wchar_p  # wide text in
I = ctypes.c_int
U16 = ctypes.c_ushort
SIZE = ctypes.c_size_t


class TlPrinterStatus(ctypes.Structure):
    """TlPrinterStatus of TilloroApi.h, field for field."""

    _fields_ = [
        ("answered", I),
        ("raw", ctypes.c_ubyte * 4),
        ("online", I),
        ("drawer", I),
        ("feedButton", I),
        ("coverOpen", I),
        ("paperNearEnd", I),
        ("paperOut", I),
        ("mechanicalError", I),
        ("autocutterError", I),
        ("unrecoverableError", I),
        ("recoverableError", I),
        ("error", I),
    ]


class TlUsbDeviceInfo(ctypes.Structure):
    """TlUsbDeviceInfo of TilloroApi.h."""

    _fields_ = [
        ("vendorId", I),
        ("productId", I),
        ("serialNumber", S),
        ("path", S),
    ]


# void (*)(int event, const TlUsbDeviceInfo* device, void* user)
HOTPLUG_CALLBACK = ctypes.CFUNCTYPE(None, I, ctypes.POINTER(TlUsbDeviceInfo), P)
# void (*)(int level, const char* line, void* user)
LOG_CALLBACK = ctypes.CFUNCTYPE(None, I, S, P)
# void (*)(int event, const TlPrinterStatus* status, void* user)
STATUS_CALLBACK = ctypes.CFUNCTYPE(None, I, ctypes.POINTER(TlPrinterStatus), P)

Declaration = Tuple[str, object, Sequence[object]]

TILLOROEX_FUNCTIONS: List[Declaration] = [
    ("TlApiInitW", I, [W]),
    ("TlOpenUriW", P, [W]),
    ("TlRead", I, [P, ctypes.c_void_p, I]),
    ("TlWrite", I, [P, ctypes.c_void_p, I]),
    ("TlClose", None, [P]),
    ("TlAbandon", None, [P]),
    ("TlLastError", I, []),
    ("TlLastErrorMessage", S, []),
    ("TlQueryStatus", I, [P, I, ctypes.POINTER(TlPrinterStatus)]),
    ("TlPortStatus", I, [P]),
    ("TlWaitPrinted", I, [P, S, I, ctypes.POINTER(TlPrinterStatus)]),
    ("TlListPrinters", P, []),
    ("TlProbeNetwork", P, [S, U16, I]),
    ("TlPrinterCount", I, [P]),
    ("TlPrinterField", S, [P, I, I]),
    ("TlFreePrinterList", None, [P]),
    ("TlHotplugStart", P, [HOTPLUG_CALLBACK, P]),
    ("TlHotplugStop", None, [P]),
    ("TlVersion", S, []),
    ("TlSetLogCallback", None, [LOG_CALLBACK, I, P]),
    ("TlSpoolOpen", P, [S, S, I]),
    ("TlSpoolSubmit", I, [P, ctypes.c_void_p, I, ctypes.c_char_p]),
    ("TlSpoolState", I, [P, S]),
    ("TlSpoolResolve", I, [P, S, I]),
    ("TlSpoolWait", I, [P, S, I]),
    ("TlSpoolClose", None, [P]),
    ("TlSpoolJobAt", I, [P, I, ctypes.c_char_p]),
    ("TlSpoolReason", S, [P, S]),
    ("TlSpoolProblem", S, [P, I]),
    ("TlWatchStatus", P, [P, I, STATUS_CALLBACK, P]),
    ("TlUnwatchStatus", None, [P]),
]

RECEIPT_FUNCTIONS: List[Declaration] = [
    ("TlReceiptCreate", P, [S]),
    ("TlReceiptCreateWithProfile", P, [S]),
    ("TlReceiptCreateFromProfileFile", P, [S]),
    ("TlReceiptFree", None, [P]),
    ("TlReceiptInitialize", I, [P]),
    ("TlReceiptText", I, [P, S]),
    ("TlReceiptLine", I, [P, S]),
    ("TlReceiptStyle", I, [P, I, I]),
    ("TlReceiptColumnsPerLine", I, [P]),
    ("TlReceiptSetReplacement", I, [P, S]),
    ("TlReceiptColumns", I, [P, I, ctypes.POINTER(I), ctypes.POINTER(I)]),
    ("TlReceiptRow", I, [P, I, ctypes.POINTER(S)]),
    ("TlReceiptRule", I, [P, S]),
    ("TlReceiptRuleLine", I, [P, I]),
    ("TlReceiptTableBorder", I, [P, I, I]),
    ("TlReceiptColumnLayout", I, [P, I, I, I]),
    ("TlReceiptTableRule", I, [P]),
    ("TlReceiptTableEnd", I, [P]),
    ("TlReceiptCell", I, [P, S, I, I, I]),
    ("TlReceiptLeftRight", I, [P, S, S, S]),
    ("TlReceiptFeed", I, [P, I]),
    ("TlReceiptCut", I, [P, I, I]),
    ("TlReceiptDrawer", I, [P, I, I, I]),
    ("TlReceiptQr", I, [P, S, I, I]),
    ("TlReceiptPdf417", I, [P, S, I, I, I]),
    ("TlReceiptQrModel", I, [P, S, I, I, I]),
    ("TlReceiptPdf417Rows", I, [P, S, I, I, I, I, I]),
    ("TlReceiptBarcode", I, [P, I, S, I, I, I]),
    ("TlReceiptImageFile", I, [P, S, I, I]),
    ("TlReceiptImageData", I, [P, ctypes.c_void_p, SIZE, I, I]),
    ("TlReceiptImageGray", I, [P, ctypes.c_void_p, I, I, I, I, I]),
    ("TlReceiptImageRgba", I, [P, ctypes.c_void_p, I, I, I, I, I]),
    ("TlReceiptImageSettings", I, [P, ctypes.c_double, I]),
    ("TlReceiptConfirm", I, [P, S]),
    ("TlReceiptMarkup", I, [P, S]),
    ("TlReceiptMarkupWith", I, [P, S, S]),
    ("TlReceiptRaw", I, [P, ctypes.c_void_p, SIZE]),
    ("TlReceiptBytes", ctypes.c_void_p, [P, ctypes.POINTER(SIZE)]),
    ("TlReceiptNoteCount", I, [P]),
    ("TlReceiptNote", S, [P, I]),
    ("TlReceiptLastError", I, []),
    ("TlReceiptLastErrorMessage", S, []),
]

_OPENED_BY_ADDRESS = "an address opens every transport: open() calls TlOpenUriW"
_WIDE_TWIN = "Python text goes through the wide twin, which takes UTF-8 on every platform"

# The exported C functions the package does not call, and why.
LEFT_OUT: Dict[str, str] = {
    "TlApiInitA": _WIDE_TWIN + " (TlApiInitW)",
    "TlOpenUriA": _WIDE_TWIN + " (TlOpenUriW)",
    "TlOpenCom": _OPENED_BY_ADDRESS + " (serial:DEVICE?baud=N)",
    "TlOpenCom2": _OPENED_BY_ADDRESS + " (serial:DEVICE?baud=N)",
    "TlOpenLpt": _OPENED_BY_ADDRESS + " (lpt:DEVICE)",
    "TlOpenLpt2": _OPENED_BY_ADDRESS + " (lpt:DEVICE)",
    "TlOpenNet": _OPENED_BY_ADDRESS + " (tcp://HOST)",
    "TlOpenNet2": _OPENED_BY_ADDRESS + " (tcp://HOST:PORT)",
    "TlOpenNet3": _OPENED_BY_ADDRESS + " (tcp://HOST:PORT?timeout=MS)",
    "TlOpenUsb": _OPENED_BY_ADDRESS + " (usb:)",
    "TlOpenUsbById": _OPENED_BY_ADDRESS + " (usb://VVVV:PPPP)",
    "TlOpenQueueA": _OPENED_BY_ADDRESS + " (queue:NAME)",
    "TlOpenQueueW": _OPENED_BY_ADDRESS + " (queue:NAME)",
    "TlClearStatus": "for C callers that send DLE EOT themselves; Printer.status() asks and decodes",
    "TlDecodeStatus": "for C callers that send DLE EOT themselves; Printer.status() asks and decodes",
}

# The receipt library's exported functions the package does not call, and why.
RECEIPT_LEFT_OUT: Dict[str, str] = {}


class LibraryNotFound(OSError):
    """Neither library path nor library name could be loaded."""


_lock = threading.Lock()
_loaded: Dict[str, ctypes.CDLL] = {}


def _candidates(variable: str, linux_name: str, windows_name: str, stem: str) -> List[str]:
    """Where a library is looked for, in order.

    Only the path in ``variable`` when it is set (a wrong path is an error,
    not a reason to load another library). Otherwise, for the receipt
    library, the file of its usual name beside the one ``TILLOROEX_LIBRARY``
    names, if there is one; then the usual name through the system's library
    search (on Windows also the folders of PATH, which Python's own DLL
    search no longer reads).
    """
    given = os.environ.get(variable)
    if given:
        return [given]
    name = windows_name if os.name == "nt" else linux_name
    found: List[str] = []
    main = os.environ.get("TILLOROEX_LIBRARY")
    if variable != "TILLOROEX_LIBRARY" and main:
        beside = os.path.join(os.path.dirname(os.path.abspath(main)), name)
        if os.path.exists(beside):
            found.append(beside)
    found.append(name)
    if os.name == "nt":
        on_path = ctypes.util.find_library(stem)
        if on_path:
            found.append(on_path)
    return found


def _load(key: str, variable: str, linux_name: str, windows_name: str, stem: str,
          functions: List[Declaration]) -> ctypes.CDLL:
    with _lock:
        lib = _loaded.get(key)
        if lib is not None:
            return lib
        tried: List[str] = []
        for candidate in _candidates(variable, linux_name, windows_name, stem):
            try:
                lib = ctypes.CDLL(candidate)
                break
            except OSError as error:
                tried.append(f"{candidate}: {error}")
        if lib is None:
            raise LibraryNotFound(
                f"cannot load the {stem} library (set {variable} to its path): " + "; ".join(tried))
        for name, restype, argtypes in functions:
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = list(argtypes)
        _loaded[key] = lib
        return lib


def tilloroex() -> ctypes.CDLL:
    """TilloroEx (libTilloroEx.so.1 / TilloroEx.dll), loaded on first use."""
    return _load("tilloroex", "TILLOROEX_LIBRARY", "libTilloroEx.so.1", "TilloroEx.dll", "TilloroEx",
                 TILLOROEX_FUNCTIONS)


def receipt() -> ctypes.CDLL:
    """The receipt library (libTilloroReceipt.so.1 / TilloroReceipt.dll), loaded on first use."""
    return _load("receipt", "TILLORORECEIPT_LIBRARY", "libTilloroReceipt.so.1", "TilloroReceipt.dll",
                 "TilloroReceipt", RECEIPT_FUNCTIONS)


def text(value: Optional[bytes]) -> str:
    """A C string the library returned, as Python text ("" for NULL)."""
    return value.decode("utf-8", "replace") if value else ""
