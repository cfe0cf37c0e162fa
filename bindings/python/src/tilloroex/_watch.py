"""Status events: a printer that stays connected tells its changes
(``Printer.watch_status``, over TlWatchStatus and TlUnwatchStatus)."""
from __future__ import annotations

import enum
import threading
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Optional

from . import _native
from ._errors import Error, Status, last_error
from ._running import Running

if TYPE_CHECKING:
    from ._printer import Printer


class StatusEvent(enum.IntEnum):
    """What a status callback is told (TL_STATUS_...)."""

    CHANGED = 1  # the current status, then each change
    DISCONNECTED = 2  # the connection failed; the watch has ended


class Push(enum.IntFlag):
    """The kinds of status a printer is asked to push (TL_PUSH_..., the bits of GS a)."""

    DRAWER = 1
    ONLINE = 2
    ERROR = 4
    PAPER = 8
    ALL = 15


@dataclass(frozen=True)
class StatusChange:
    """One call of a status callback.

    ``status`` is the printer's status (every flag None for DISCONNECTED);
    ``error`` is, for DISCONNECTED, the reason the connection failed (an
    Error with ``ErrorCode.DISCONNECTED``), else None.
    """

    event: StatusEvent
    status: Status
    error: Optional[Error] = None

    @property
    def pushed(self) -> bool:
        """Whether the printer pushed this status (automatic status back)
        rather than being asked for it (DLE EOT every 2 s)."""
        return bool(self.status.answered & Status.PUSHED)

StatusCallback = Callable[[StatusChange], None]


class StatusWatch:
    """A status watch on one printer, from ``Printer.watch_status(callback)``.

    The callback runs on a thread of the library, first once with the
    current status, then once per change; keep it short. An exception it
    raises is printed (it has no caller to go to) and the watch goes on.
    When the connection fails the callback gets a DISCONNECTED change with
    the reason, and the watch ends (``error`` keeps the reason).

    ``end()``, leaving the ``with`` block, or closing the printer ends the
    watch: once it returns from another thread no callback runs and none
    will follow; called from the callback, the watch ends when the callback
    returns. A watch runs until then whether or not the program keeps a
    reference to it.
    """

    def __init__(self, printer: "Printer", callback: StatusCallback, kinds: int) -> None:
        self._callback = callback
        self._lib = _native.tilloroex()
        self._thread: Optional[int] = None  # the library's, once it has called
        self.error: Optional[Error] = None
        # Kept for as long as the library may call it (after end() from the
        # callback, for as long as the object lives: see _running).
        self._trampoline = _native.STATUS_CALLBACK(self._deliver)
        self._handle = self._lib.TlWatchStatus(printer._live(), int(kinds), self._trampoline, None)
        if not self._handle:
            raise last_error()
        _running.add(self)

    def _deliver(self, event: int, status, user) -> None:
        self._thread = threading.get_ident()
        kind = StatusEvent(event) if event in (1, 2) else event
        error = last_error() if kind == StatusEvent.DISCONNECTED else None  # this thread's reason
        if error is not None:
            self.error = error
        self._callback(StatusChange(kind, Status._from_c(status.contents), error))  # type: ignore[arg-type]

    @property
    def running(self) -> bool:
        """False once ended, or once the connection failed."""
        return bool(self._handle) and self.error is None

    def end(self) -> None:
        """Ends the watch (the printer is told to push no more). Again: nothing."""
        handle, self._handle = self._handle, None
        if not handle:
            return
        self._lib.TlUnwatchStatus(handle)
        # From the callback the library's thread still runs the trampoline:
        # the watch stays referenced (a few hundred bytes) rather than
        # freeing code that is running.
        if self._thread != threading.get_ident():
            _running.discard(self)

    close = end

    def __enter__(self) -> "StatusWatch":
        return self

    def __exit__(self, *exc: object) -> None:
        self.end()


_running = Running("end")
