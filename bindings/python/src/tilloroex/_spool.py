"""A durable spool of receipts (TilloroSpool.h): jobs kept on the disk until
the printer confirms them, never sent twice by themselves."""
from __future__ import annotations

import ctypes
import enum
import os
from typing import List, Optional, Tuple, Union

from . import _native
from ._errors import last_error
from ._receipt import BytesLike, Receipt


class Delivery(enum.IntEnum):
    """When a job may be sent again (TL_DELIVERY_...)."""

    AT_MOST_ONCE = 0   # only what was never handed over
    AT_LEAST_ONCE = 1  # until confirmed; a receipt may print twice


class JobState(enum.IntEnum):
    """A job's state (TL_JOB_...)."""

    QUEUED = 0
    SENDING = 1
    PRINTED = 2
    UNKNOWN = 3   # handed over, not confirmed: a person decides
    FAILED = 4    # could not be sent and will not be tried again
    DROPPED = 5


class Resolve(enum.IntEnum):
    """How an unknown job is settled (TL_RESOLVE_...)."""

    REPRINT_AS_COPY = 1
    DROP = 2


def _path(value: Union[str, "os.PathLike[str]"]) -> bytes:
    return os.fsencode(value)


class Spool:
    """``tilloroex.Spool(directory, address, delivery)``: opens (or makes) the
    spool in directory, whose worker sends its jobs to address in order.

    A context manager: leaving the ``with`` block closes it, after a job the
    printer has taken is waited for. Raises Error when it cannot be opened.
    """

    def __init__(self, directory: Union[str, "os.PathLike[str]"], address: str,
                 delivery: Delivery = Delivery.AT_MOST_ONCE) -> None:
        self._lib = _native.tilloroex()
        handle = self._lib.TlSpoolOpen(_path(directory), address.encode(), int(delivery))
        if not handle:
            raise last_error()
        self._handle: Optional[int] = handle

    def __enter__(self) -> "Spool":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the spool has been closed")
        return self._handle

    def submit(self, data: Union[Receipt, BytesLike]) -> str:
        """Stores a Receipt's bytes, or bytes, as a new job and returns its id
        once it is on the disk."""
        raw = data.bytes() if isinstance(data, Receipt) else bytes(data)
        job = ctypes.create_string_buffer(32)
        if self._lib.TlSpoolSubmit(self._live(), raw, len(raw), job) != 1:
            raise last_error()
        return job.value.decode()

    def state(self, job: str) -> JobState:
        """The job's state; KeyError for an id the spool does not have."""
        value = self._lib.TlSpoolState(self._live(), job.encode())
        if value < 0:
            raise KeyError(job)
        return JobState(value)

    def wait(self, job: str, timeout_ms: int) -> JobState:
        """Waits until the job has left QUEUED and SENDING (at most timeout_ms)
        and returns its state then."""
        value = self._lib.TlSpoolWait(self._live(), job.encode(), timeout_ms)
        if value < 0:
            raise KeyError(job)
        return JobState(value)

    def resolve(self, job: str, how: Resolve) -> None:
        """Settles a job (an unknown one: reprint it marked "COPY", or drop
        it). Raises Error when its state does not allow it."""
        done = self._lib.TlSpoolResolve(self._live(), job.encode(), int(how))
        if done < 0:
            raise KeyError(job)
        if done == 0:
            raise last_error()

    def reason(self, job: str) -> str:
        """One line on why the job is in its state ("" when there is none)."""
        value = self._lib.TlSpoolReason(self._live(), job.encode())
        if value is None:
            raise KeyError(job)
        return _native.text(value)

    def jobs(self) -> List[Tuple[str, JobState]]:
        """Every job in queue order, with its state."""
        found = []
        job = ctypes.create_string_buffer(32)
        while True:
            value = self._lib.TlSpoolJobAt(self._live(), len(found), job)
            if value < 0:
                return found
            found.append((job.value.decode(), JobState(value)))

    def problems(self) -> List[str]:
        """The directory's files that are damaged or not the spool's, a line each."""
        found = []
        while True:
            value = self._lib.TlSpoolProblem(self._live(), len(found))
            if value is None:
                return found
            found.append(_native.text(value))

    def close(self) -> None:
        """Stops the worker and closes the spool (again: nothing)."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.TlSpoolClose(handle)
