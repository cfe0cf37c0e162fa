"""Fixtures: the virtual printer of the build tree on 127.0.0.1.

The ctest entry sets TILLORO_VIRTUAL_PRINTER to the build tree's
tilloro-virtual-printer, and TILLOROEX_LIBRARY / TILLORORECEIPT_LIBRARY to
its libraries.
"""
import os
import socket
import subprocess
import time
from pathlib import Path
from typing import Callable, Iterator, List

import pytest


class VirtualPrinter:
    def __init__(self, program: str, directory: Path, options: List[str]) -> None:
        self.directory = directory
        port_file = directory / "port"
        control_file = directory / "control-port"
        if "--control" in options:
            options = [*options, "--control-port-file", str(control_file)]
        waited = [port_file, control_file] if "--control" in options else [port_file]
        self.process = subprocess.Popen(
            [program, "--port", "0", "--port-file", str(port_file), "--record", str(directory), "--quiet",
             *options],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not all(path.exists() and path.read_text().strip() for path in waited):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the virtual printer did not start: " +
                                   self.process.stderr.read().decode(errors="replace"))
            time.sleep(0.05)
        self.port = int(port_file.read_text())
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.control_port = int(control_file.read_text()) if "--control" in options else None

    def control(self, line: str) -> None:
        """Changes the printer's state with a control line ("paper-out",
        "cover-open", "reboot", ...; needs the option "--control", "0")."""
        assert self.control_port, "started without --control"
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall(line.encode() + b"\n")
            answer = s.makefile().readline().strip()
        assert answer == "ok", f"the control port answered {answer!r} to {line!r}"

    def jobs(self) -> List[bytes]:
        """The jobs recorded so far (a job is recorded once its connection closes)."""
        return [path.read_bytes() for path in sorted(self.directory.glob("job-*.bin"))]

    def wait_for_job(self, timeout: float = 10) -> bytes:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            jobs = self.jobs()
            if jobs:
                return jobs[-1]
            time.sleep(0.05)
        raise AssertionError("the virtual printer recorded no job")

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def virtual_printer(tmp_path: Path) -> Iterator[Callable[..., VirtualPrinter]]:
    """start(*options) starts a virtual printer with those options."""
    program = os.environ.get("TILLORO_VIRTUAL_PRINTER")
    if not program:
        pytest.fail("TILLORO_VIRTUAL_PRINTER names no virtual printer program (run the tests through ctest)")
    started: List[VirtualPrinter] = []

    def start(*options: str) -> VirtualPrinter:
        directory = tmp_path / f"printer-{len(started)}"
        directory.mkdir()
        printer = VirtualPrinter(program, directory, list(options))
        started.append(printer)
        return printer

    yield start
    for printer in started:
        printer.stop()
