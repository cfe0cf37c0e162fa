"""What the library may still call back: held, and ended at exit."""
from __future__ import annotations

import atexit
import threading
from typing import Any, Callable, Iterator, Set


class Running:
    """The running hot-plug monitors, or status watches: each is held here so
    that none is collected (with the trampoline the library calls) while it
    runs, and ended at exit, before the interpreter can no longer run their
    callbacks. ``end`` names the method that ends one."""

    def __init__(self, end: str) -> None:
        self._items: Set[Any] = set()
        self._lock = threading.Lock()
        self._end = end
        atexit.register(self._end_all)

    def add(self, item: Any) -> None:
        with self._lock:
            self._items.add(item)

    def discard(self, item: Any) -> None:
        with self._lock:
            self._items.discard(item)

    def __iter__(self) -> Iterator[Any]:
        """The items now (a copy)."""
        with self._lock:
            return iter(list(self._items))

    def _end_all(self) -> None:
        for item in self:
            end: Callable[[], None] = getattr(item, self._end)
            end()
