#!/usr/bin/env python3
"""Keeps a printer open and tells each change of its status as it happens.

    python3 watch_status.py tcp://127.0.0.1:9100 [SECONDS]

Through the tilloroex package (bindings/python). The printer pushes its
status (or, one that cannot, is asked every 2 s); the callback runs on a
thread of the library, so it only hands each change to the main thread.
Ends after SECONDS (default: on Ctrl-C), or with exit code 1 when the
connection is lost.
"""
import datetime
import queue
import sys

import tilloroex


def words(status: tilloroex.Status) -> str:
    said = ["online" if status.online else "offline"]
    if status.paper_out:
        said.append("paper out")
    elif status.paper_near_end:
        said.append("paper near end")
    if status.cover_open:
        said.append("cover open")
    if status.error:
        said.append("error")
    if status.drawer:
        said.append("drawer pin high")
    return ", ".join(said)


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print("usage: watch_status.py ADDRESS [SECONDS]", file=sys.stderr)
        return 2
    seconds = float(sys.argv[2]) if len(sys.argv) == 3 else None
    changes: "queue.Queue[tilloroex.StatusChange]" = queue.Queue()
    try:
        printer = tilloroex.open(sys.argv[1])
    except tilloroex.Error as e:
        print(f"{sys.argv[1]}: {e}", file=sys.stderr)
        return 2
    deadline = None if seconds is None else datetime.datetime.now() + datetime.timedelta(seconds=seconds)
    try:
        with printer, printer.watch_status(changes.put):
            while deadline is None or datetime.datetime.now() < deadline:
                try:
                    change = changes.get(timeout=0.2)
                except queue.Empty:
                    continue
                if change.event == tilloroex.StatusEvent.DISCONNECTED:
                    print(f"the connection was lost: {change.error}", file=sys.stderr)
                    return 1
                asked = "" if change.pushed else " (asked)"
                print(f"{datetime.datetime.now().isoformat(timespec='milliseconds')} {words(change.status)}{asked}",
                      flush=True)
    except KeyboardInterrupt:
        pass
    except tilloroex.Error as e:
        print(f"{sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
