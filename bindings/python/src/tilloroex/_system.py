"""What is not about one printer: listing, hot-plug, the log, the driver, the version."""
from __future__ import annotations

import atexit
import enum
import os
import threading
from dataclasses import dataclass
from typing import Callable, List, Optional, Union

from . import _native
from ._errors import last_error
from ._running import Running


@dataclass(frozen=True)
class PrinterInfo:
    """One printer or port found, as TlPrinterField gives it ("" where unknown).

    ``address`` opens exactly this printer with ``tilloroex.open``.
    """

    kind: str  # "usb", "serial", "lpt", "queue" or "tcp"
    address: str
    vendor_id: str  # four hex digits, USB only
    product_id: str
    serial: str
    manufacturer: str
    product: str
    path: str
    port: str  # the spooler's port of a USB printer; a queue's device
    queue: str  # the print queue that prints to it; a queue's own name


def _take_list(handle: Optional[int]) -> List[PrinterInfo]:
    lib = _native.tilloroex()
    if not handle:
        raise last_error()
    try:
        return [PrinterInfo(*(_native.text(lib.TlPrinterField(handle, index, field)) for field in range(10)))
                for index in range(lib.TlPrinterCount(handle))]
    finally:
        lib.TlFreePrinterList(handle)


def list_printers() -> List[PrinterInfo]:
    """The printers and ports attached to this machine, as `tilloro list` shows them.

    Empty when the driver library cannot list them.
    """
    return _take_list(_native.tilloroex().TlListPrinters())


def probe_network(range: str, port: int = 9100, timeout_ms: int = 500) -> List[PrinterInfo]:
    """The hosts of an IPv4 range ("192.168.1.0/24", at most /20) that accept
    a connection on port. Raises Error for a bad range."""
    return _take_list(_native.tilloroex().TlProbeNetwork(range.encode("utf-8"), port, timeout_ms))


def version() -> str:
    """The loaded TilloroEx's version, "MAJOR.MINOR.PATCH"."""
    return _native.text(_native.tilloroex().TlVersion())


def use_driver(path: Union[str, "os.PathLike[str]"]) -> None:
    """Binds the printer driver library at path unless one is bound already
    (call it before the first open). Raises Error when no driver is bound."""
    lib = _native.tilloroex()
    if not lib.TlApiInitW(os.fspath(path)):
        raise last_error()


class UsbEvent(enum.IntEnum):
    """What a hot-plug callback is told."""

    ARRIVED = 1
    REMOVED = 2


@dataclass(frozen=True)
class UsbDevice:
    """The device of a hot-plug event (-1 or "" where the platform does not say)."""

    vendor_id: int
    product_id: int
    serial_number: str
    path: str


HotplugCallback = Callable[[UsbEvent, Optional[UsbDevice]], None]


class Hotplug:
    """A running USB hot-plug monitor, from ``tilloroex.hotplug(callback)``.

    The callback runs on the monitor's own thread, once for every USB
    device plugged in or removed, with the event and the device (None where
    the platform does not say). Keep it short. An exception it raises is
    printed (it has no caller to go to) and the monitor goes on. ``stop()``,
    or leaving the ``with`` block, ends the monitor: once it returns no
    callback runs and none will follow. The callback must not stop its own
    monitor. A monitor runs until stopped (or until the program exits),
    whether or not the program keeps a reference to it.
    """

    def __init__(self, callback: HotplugCallback) -> None:
        self._callback = callback
        # Kept for as long as the monitor may call it.
        self._trampoline = _native.HOTPLUG_CALLBACK(self._deliver)
        self._lib = _native.tilloroex()
        self._thread: Optional[int] = None  # the monitor's, once it has called
        self._handle = self._lib.TlHotplugStart(self._trampoline, None)
        if not self._handle:
            raise last_error()
        _running.add(self)

    def _deliver(self, event: int, device, user) -> None:
        self._thread = threading.get_ident()
        info = None
        if device:
            d = device.contents
            info = UsbDevice(d.vendorId, d.productId, _native.text(d.serialNumber), _native.text(d.path))
        try:
            kind: Union[UsbEvent, int] = UsbEvent(event)
        except ValueError:
            kind = event
        self._callback(kind, info)  # type: ignore[arg-type]

    @property
    def running(self) -> bool:
        return bool(self._handle)

    def stop(self) -> None:
        """Stops the monitor and waits for a callback in progress. Again: nothing."""
        if self._thread is not None and self._thread == threading.get_ident():
            raise RuntimeError("a hot-plug callback cannot stop its own monitor")
        handle, self._handle = self._handle, None
        if handle:
            self._lib.TlHotplugStop(handle)
            _running.discard(self)

    def __enter__(self) -> "Hotplug":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


_running = Running("stop")


def hotplug(callback: HotplugCallback) -> Hotplug:
    """Starts a USB hot-plug monitor that calls callback(event, device).

    Returns the running monitor, a context manager; raises Error when no
    monitor thread could be started.
    """
    return Hotplug(callback)


LOG_ERROR = 1  # TL_LOG_ERROR: only failed calls
LOG_INFO = 2  # TL_LOG_INFO: also every bind, open, close and status answer

_log_lock = threading.Lock()
# Every trampoline ever handed to the library: a line being delivered on
# another thread may still arrive after it was replaced.
_log_trampolines: List[object] = []


def set_log_callback(callback: Optional[Callable[[int, str], None]], level: int = LOG_INFO) -> None:
    """Hands the lines of TilloroEx's debug log to callback(level, line);
    None stops them. The callback may run on any thread, several at once."""
    lib = _native.tilloroex()
    with _log_lock:
        if callback is None:
            lib.TlSetLogCallback(_native.LOG_CALLBACK(), level, None)
            return

        def deliver(line_level: int, line: Optional[bytes], user: object) -> None:
            callback(line_level, _native.text(line))

        trampoline = _native.LOG_CALLBACK(deliver)
        _log_trampolines.append(trampoline)
        lib.TlSetLogCallback(trampoline, level, None)


@atexit.register
def _stop_log() -> None:
    # No line may reach Python code once the interpreter is going away.
    if _log_trampolines:
        _native.tilloroex().TlSetLogCallback(_native.LOG_CALLBACK(), LOG_ERROR, None)
