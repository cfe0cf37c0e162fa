"""An open printer: bytes in and out, status and print confirmation."""
from __future__ import annotations

import ctypes
import os
from typing import Optional, Union

from . import _native
from ._errors import ErrorCode, Status, last_error
from ._receipt import BytesLike, Receipt
from ._watch import StatusCallback, StatusWatch

_CHUNK = 1 << 30  # TlWrite takes an int length


class Printer:
    """A connection to a printer, from ``tilloroex.open(address)``.

    A context manager: leaving the ``with`` block closes it. One printer
    may be read in one thread while it is written in another; no other
    calls on it may overlap.
    """

    def __init__(self, handle: int, address: str) -> None:
        self._lib = _native.tilloroex()
        self._handle: Optional[int] = handle
        self._watch: Optional[StatusWatch] = None
        self.address = address

    def __repr__(self) -> str:
        state = "open" if self._handle else "closed"
        return f"<tilloroex.Printer {self.address!r} {state}>"

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the printer has been closed")
        return self._handle

    def write(self, data: Union[Receipt, BytesLike]) -> int:
        """Sends a Receipt's bytes, or bytes, and returns how many were sent.

        Raises Error with the reason when the printer took fewer (it stopped
        taking bytes for the I/O timeout, or the connection failed).
        """
        raw = data.bytes() if isinstance(data, Receipt) else bytes(data)
        handle = self._live()
        sent = 0
        while sent < len(raw):
            chunk = raw[sent:sent + _CHUNK]
            count = self._lib.TlWrite(handle, chunk, len(chunk))
            if count > 0:
                sent += count
            if count != len(chunk):
                error = last_error()
                error.written = sent
                raise error
        return sent

    def read(self, size: int = 256) -> bytes:
        """Up to size bytes the printer sent, waiting up to the I/O timeout
        for the first; b"" when nothing arrived in time. Raises Error when
        the connection failed or was closed by the printer."""
        if size <= 0:
            return b""
        buffer = ctypes.create_string_buffer(size)
        count = self._lib.TlRead(self._live(), buffer, size)
        if count < 0:
            raise last_error()
        return buffer.raw[:count]

    def status(self, timeout_ms: int = 2000) -> Status:
        """Asks DLE EOT 1 to 4 and returns the decoded Status.

        Raises Error when the printer answered none of them ("no answer")
        and no port status stood in, or for a print queue.
        """
        status = _native.TlPrinterStatus()
        answered = self._lib.TlQueryStatus(self._live(), timeout_ms, ctypes.byref(status))
        if answered <= 0:
            raise last_error(Status._from_c(status))
        return Status._from_c(status)

    def port_status(self) -> int:
        """The IEEE 1284 status byte of a USB or parallel printer (PORT_...)."""
        value = self._lib.TlPortStatus(self._live())
        if value < 0:
            raise last_error()
        return value

    def wait_printed(self, id: str, timeout_ms: int = 10000) -> None:
        """Waits until the printer confirms it printed everything up to the
        ``Receipt.confirm(id)`` request.

        Raises Error with the reason when it does not within timeout_ms
        ("paper out", "cover open", "no answer", ...; the Error's status
        is the status then asked) or when the connection failed.
        """
        status = _native.TlPrinterStatus()
        if self._lib.TlWaitPrinted(self._live(), id.encode("utf-8"), timeout_ms,
                                   ctypes.byref(status)) != 1:
            raise last_error(Status._from_c(status))

    def watch_status(self, callback: StatusCallback, kinds: int = 0) -> StatusWatch:
        """Watches the printer's status: callback(StatusChange) runs on a
        thread of the library, first with the current status, then at each
        change, and once with DISCONNECTED (and the reason) when the
        connection fails. The printer is asked to push the kinds of status
        given (Push flags; 0: all four), or asked every 2 s when it pushes
        nothing.

        Returns the watch, a context manager; ``end()`` ends it, and so does
        closing the printer. While it is on, ``status()`` answers at once
        from what the watch learnt, ``wait_printed`` fails as soon as the
        printer says it cannot print, and ``read()`` never returns the
        status the printer pushes. Raises Error for a print queue
        (NOT_SUPPORTED) or a printer watched already (BAD_ARGUMENT).
        """
        watch = StatusWatch(self, callback, kinds)
        self._watch = watch
        return watch

    def close(self) -> None:
        """Closes the connection, delivering what is still on its way.

        Raises Error when the close could not confirm it (a network
        printer that did not acknowledge every byte, a print queue that
        refused the job). Closing twice does nothing.
        """
        self._finish(self._lib.TlClose)

    def abandon(self) -> None:
        """Closes the connection; a print queue's job is withdrawn instead of printed."""
        self._finish(self._lib.TlAbandon)

    def _end_watch(self) -> None:
        watch, self._watch = self._watch, None
        if watch is not None:
            watch.end()

    def _finish(self, end) -> None:
        self._end_watch()
        handle, self._handle = self._handle, None
        if handle:
            end(handle)
            if self._lib.TlLastError() != ErrorCode.NONE:
                raise last_error()

    def __enter__(self) -> "Printer":
        return self

    def __exit__(self, exc_type, exc, traceback) -> None:
        if exc_type is None:
            self.close()
        elif self._handle:
            # The failure in the block is the one to report, not the close's.
            self._end_watch()
            handle, self._handle = self._handle, None
            self._lib.TlClose(handle)

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            self._handle = None
            try:
                self._lib.TlClose(handle)
            except Exception:
                pass


def open(address: Union[str, "os.PathLike[str]"]) -> Printer:
    """Opens the printer at an address: "tcp://HOST[:PORT]", "serial:DEVICE?baud=N",
    "lpt:DEVICE", "usb://VVVV:PPPP", "queue:NAME" (see TlOpenUriA in TilloroApi.h).

    Raises Error with the reason when it cannot be opened.
    """
    text = os.fspath(address)
    handle = _native.tilloroex().TlOpenUriW(text)
    if not handle:
        raise last_error()
    return Printer(handle, text)
