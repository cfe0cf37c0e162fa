"""The package's exception and the status it may carry."""
from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional

from . import _native


class ErrorCode(enum.IntEnum):
    """The TL_ERROR_... codes of TilloroApi.h."""

    NONE = 0
    NO_DRIVER = 1
    MISSING_ENTRY = 2
    BAD_ARGUMENT = 3
    NOT_FOUND = 4
    PERMISSION_DENIED = 5
    BUSY = 6
    REFUSED = 7
    TIMED_OUT = 8
    UNREACHABLE = 9
    DISCONNECTED = 10
    NOT_SUPPORTED = 11
    OUT_OF_MEMORY = 12
    DRIVER_FAILED = 13
    IO = 14


def _flag(value: int) -> Optional[bool]:
    return None if value < 0 else bool(value)


@dataclass(frozen=True)
class Status:
    """A printer's status, as TlPrinterStatus gives it.

    Each flag is True, False, or None where the printer did not answer the
    request that reports it (nothing is guessed). ``answered`` has bit n-1
    set when DLE EOT n was answered (``PORT_STATUS`` when the flags came from
    a USB or parallel port's status instead, ``PUSHED`` when the printer
    pushed them to a status watch); ``raw`` holds the four reply
    bytes (0 where none).
    """

    answered: int
    raw: bytes
    online: Optional[bool]
    drawer: Optional[bool]
    feed_button: Optional[bool]
    cover_open: Optional[bool]
    paper_near_end: Optional[bool]
    paper_out: Optional[bool]
    mechanical_error: Optional[bool]
    autocutter_error: Optional[bool]
    unrecoverable_error: Optional[bool]
    recoverable_error: Optional[bool]
    error: Optional[bool]

    PORT_STATUS = 0x100  # TL_ANSWERED_PORT_STATUS
    PUSHED = 0x200  # TL_ANSWERED_PUSHED: pushed by the printer (Printer.watch_status)

    @classmethod
    def _from_c(cls, s: _native.TlPrinterStatus) -> "Status":
        flags = {name: _flag(getattr(s, c_name)) for name, c_name in _FLAG_FIELDS}
        return cls(answered=s.answered, raw=bytes(s.raw), **flags)


# Status's flags and TlPrinterStatus's names for them.
_FLAG_FIELDS = (
    ("online", "online"),
    ("drawer", "drawer"),
    ("feed_button", "feedButton"),
    ("cover_open", "coverOpen"),
    ("paper_near_end", "paperNearEnd"),
    ("paper_out", "paperOut"),
    ("mechanical_error", "mechanicalError"),
    ("autocutter_error", "autocutterError"),
    ("unrecoverable_error", "unrecoverableError"),
    ("recoverable_error", "recoverableError"),
    ("error", "error"),
)


class Error(Exception):
    """A failure reported by TilloroEx or the receipt library.

    ``code`` is the TL_ERROR_... code (an ``ErrorCode`` where known),
    ``reason`` the library's one-line reason ("paper out", "refused", ...).
    ``status`` is the printer's status when the failure came with one
    (``Printer.wait_printed``), else None. ``written`` is, for a failed
    ``Printer.write``, how many bytes the printer took before it stopped.
    """

    written: Optional[int] = None

    def __init__(self, code: int, reason: str, status: Optional[Status] = None) -> None:
        super().__init__(code, reason)
        try:
            self.code: int = ErrorCode(code)
        except ValueError:
            self.code = code
        self.reason = reason
        self.status = status

    def __str__(self) -> str:
        return self.reason or f"error {int(self.code)}"

    def __repr__(self) -> str:
        return f"tilloroex.Error({self.code!r}, {self.reason!r})"


def last_error(status: Optional[Status] = None) -> Error:
    """TilloroEx's last error of this thread as an Error."""
    lib = _native.tilloroex()
    return Error(lib.TlLastError(), _native.text(lib.TlLastErrorMessage()), status)


def last_receipt_error() -> Error:
    """The receipt library's last error of this thread as an Error."""
    lib = _native.receipt()
    return Error(lib.TlReceiptLastError(), _native.text(lib.TlReceiptLastErrorMessage()))
