#!/usr/bin/env python3
"""Plays a serial printer for the Windows build under Wine.

  com9_echo.py start STATE_DIR   make a pseudo-terminal, link
                                 $WINEPREFIX/dosdevices/com9 (and cnca0)
                                 to it, and echo
                                 back every byte written to COM9 (in the
                                 background, for at most 15 minutes)
  com9_echo.py stop STATE_DIR    stop that echo and remove the links

Wine opens COM9 as the terminal side of the pseudo-terminal; this process
holds the other side, and the terminal side too, so that the line stays up
between the test processes that open and close COM9.
"""
import errno
import os
import select
import signal
import sys
import time

LIFETIME_S = 15 * 60


def com9_link(name="com9"):
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    return os.path.join(prefix, "dosdevices", name)


# The same line under the name of a virtual port that is no COMn (as a
# com0com pair's "CNCA0"), which Windows opens only as \\.\CNCA0.
VIRTUAL_NAME = "cnca0"


def echo(master):
    deadline = time.monotonic() + LIFETIME_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError as e:
            if e.errno in (errno.EINTR, errno.EAGAIN):
                continue
            raise
        while data:
            data = data[os.write(master, data):]


def start(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    pid_file = os.path.join(state_dir, "pid")
    stop(state_dir)
    master, terminal = os.openpty()
    for name in ("com9", VIRTUAL_NAME):
        link = com9_link(name)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(terminal), link)
    pid = os.fork()
    if pid == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
        try:
            echo(master)
        finally:
            os._exit(0)
    with open(pid_file, "w") as f:
        f.write(str(pid))
    print("COM9 is %s (echo process %d)" % (os.ttyname(terminal), pid))


def stop(state_dir):
    pid_file = os.path.join(state_dir, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass
    if os.path.exists(pid_file):
        os.unlink(pid_file)
    for name in ("com9", VIRTUAL_NAME):
        link = com9_link(name)
        if os.path.islink(link):
            os.unlink(link)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    {"start": start, "stop": stop}[sys.argv[1]](sys.argv[2])
