"""Hot-plug, printer lists, the log and the version."""
import gc
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import tilloroex


def test_hotplug_starts_and_stops():
    events = []
    with tilloroex.hotplug(lambda event, device: events.append((event, device))) as monitor:
        assert monitor.running
    assert not monitor.running
    monitor.stop()  # again: nothing


@pytest.mark.skipif(os.environ.get("TILLORO_HOTPLUG_EVENTS") == "0",
                    reason="built without hot-plug events (TILLORO_WITH_HOTPLUG=OFF)")
def test_udev_events_reach_the_callback_with_the_device():
    # Real udev events from umockdev's test bed, in a process of their own
    # (the test bed's preload library must be there from the start).
    env = dict(os.environ, LD_PRELOAD="libumockdev-preload.so.0")
    done = subprocess.run([sys.executable, str(Path(__file__).with_name("hotplug_events.py"))], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    device = "UsbDevice(vendor_id=1208, product_id=3605, serial_number='J7 GF&1', path='/sys/devices/1-1')"
    assert lines[0] == "ARRIVED " + device
    assert lines[-1] == "REMOVED " + device
    assert set(lines[1:-1]) <= {"ARRIVED " + device}  # announced until heard


def test_a_running_monitor_outlives_the_programs_reference():
    monitor = tilloroex.hotplug(lambda event, device: None)
    trampoline = monitor._trampoline
    del monitor
    gc.collect()
    from tilloroex import _system
    kept = [m for m in _system._running if m._trampoline is trampoline]
    assert kept, "the monitor and the callback the library calls were let go while running"
    kept[0].stop()
    assert not [m for m in _system._running if m._trampoline is trampoline]


def test_list_printers_gives_entries_with_kind_and_address():
    printers = tilloroex.list_printers()
    assert all(isinstance(p, tilloroex.PrinterInfo) and p.kind and p.address for p in printers)


def test_probe_network_finds_the_virtual_printer(virtual_printer):
    printer = virtual_printer()
    found = tilloroex.probe_network("127.0.0.1/32", printer.port, 2000)
    assert [p.address for p in found] == [f"tcp://127.0.0.1:{printer.port}"]
    with pytest.raises(tilloroex.Error) as raised:
        tilloroex.probe_network("10.0.0.0/8")  # wider than /20: refused before any connection
    assert raised.value.reason


def test_log_lines_reach_the_callback():
    lines = []
    lock = threading.Lock()

    def log(level, line):
        with lock:
            lines.append((level, line))

    tilloroex.set_log_callback(log, tilloroex.LOG_INFO)
    try:
        with pytest.raises(tilloroex.Error):
            tilloroex.open("tcp://127.0.0.1:99999")
    finally:
        tilloroex.set_log_callback(None)
    with lock:
        assert any(line.startswith("tilloro: ") and "99999" in line for _, line in lines)


def test_version_is_the_library_version():
    assert tilloroex.version() == tilloroex.__version__
