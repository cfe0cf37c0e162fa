"""Status events (Printer.watch_status) from the virtual printer, whose state
its control port changes while the watch is on."""
import queue
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import tilloroex


class Changes:
    """The callback of a watch: what it was told, in order, and on which thread."""

    def __init__(self) -> None:
        self.queue: "queue.Queue[tilloroex.StatusChange]" = queue.Queue()
        self.threads = set()

    def __call__(self, change: tilloroex.StatusChange) -> None:
        self.threads.add(threading.get_ident())
        self.queue.put(change)

    def next(self, timeout: float = 5) -> tilloroex.StatusChange:
        try:
            return self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no status change within {timeout} s") from None


def test_each_change_of_the_printer_reaches_the_callback(virtual_printer):
    printer = virtual_printer("--control", "0")
    changes = Changes()
    with tilloroex.open(printer.address) as p, p.watch_status(changes) as watch:
        first = changes.next()
        assert first.event == tilloroex.StatusEvent.CHANGED and first.error is None
        assert first.pushed and first.status.answered == tilloroex.Status.PUSHED
        assert (first.status.online, first.status.paper_out, first.status.cover_open) == (True, False, False)

        printer.control("paper-out")
        out = changes.next()
        assert (out.status.paper_out, out.status.online) == (True, False)
        assert p.status().paper_out is True  # at once, from what the watch learnt

        printer.control("cover-open")
        assert changes.next().status.cover_open is True
        printer.control("drawer-open")
        assert changes.next().status.drawer is True
        assert watch.running
    assert not watch.running
    assert threading.get_ident() not in changes.threads  # a thread of the library
    printer.control("paper-in")
    with pytest.raises(queue.Empty):
        changes.queue.get(timeout=0.5)
    watch.end()  # again: nothing


def test_a_lost_connection_ends_the_watch_with_the_reason(virtual_printer):
    printer = virtual_printer("--control", "0")
    changes = Changes()
    with tilloroex.open(printer.address) as p:
        watch = p.watch_status(changes)
        changes.next()
        printer.control("reboot")  # every connection dropped without a word
        lost = changes.next()
        assert lost.event == tilloroex.StatusEvent.DISCONNECTED
        assert lost.status.online is None and lost.status.paper_out is None
        assert lost.error is not None and lost.error.code == tilloroex.ErrorCode.DISCONNECTED
        assert "the connection was lost" in lost.error.reason
        assert not watch.running and watch.error is lost.error
        watch.end()
        with pytest.raises(tilloroex.Error):
            p.close()  # the connection is gone


def test_a_printer_that_pushes_nothing_is_asked(virtual_printer):
    printer = virtual_printer("--no-asb", "--control", "0")
    changes = Changes()
    with tilloroex.open(printer.address) as p, p.watch_status(changes, kinds=tilloroex.Push.PAPER):
        first = changes.next(timeout=10)
        assert not first.pushed and first.status.answered == 0xF
        printer.control("near-end")
        assert changes.next(timeout=10).status.paper_near_end is True


def test_a_watch_ends_from_its_callback_and_with_its_printer(virtual_printer):
    printer = virtual_printer("--control", "0")
    changes = Changes()
    started = threading.Event()
    watches = []

    def once(change):
        started.wait(5)  # until watch_status has returned
        changes(change)
        watches[0].end()

    with tilloroex.open(printer.address) as p:
        watch = p.watch_status(once)
        watches.append(watch)
        started.set()
        changes.next()
        printer.control("paper-out")
        with pytest.raises(queue.Empty):
            changes.queue.get(timeout=0.5)
        assert not watch.running

        second = p.watch_status(changes)  # the first one is over
        changes.next()
        with pytest.raises(tilloroex.Error) as raised:
            p.watch_status(changes)
        assert raised.value.code == tilloroex.ErrorCode.BAD_ARGUMENT
        assert "watched already" in raised.value.reason
    assert not second.running  # closing the printer ended it


def test_the_watch_example_tells_each_change_and_the_lost_connection(virtual_printer):
    printer = virtual_printer("--control", "0")
    example = Path(__file__).resolve().parents[3] / "examples/python/watch_status.py"
    with subprocess.Popen([sys.executable, str(example), printer.address, "30"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline().endswith(" online\n")
            printer.control("paper-out")
            assert child.stdout.readline().endswith(" offline, paper out\n")
            printer.control("reboot")
            assert child.wait(10) == 1
            assert "the connection was lost: " in child.stderr.read()
        finally:
            child.kill()
