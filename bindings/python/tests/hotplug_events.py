"""Run by test_system.py under LD_PRELOAD=libumockdev-preload.so.0: a USB
printer announced by umockdev's test bed reaches tilloroex.hotplug's
callback as real udev events. Prints one line per event received."""
import ctypes
import queue
import sys

import tilloroex

umockdev = ctypes.CDLL("libumockdev.so.0")
umockdev.umockdev_testbed_new.restype = ctypes.c_void_p
umockdev.umockdev_in_mock_environment.restype = ctypes.c_int
umockdev.umockdev_testbed_add_device.restype = ctypes.c_char_p
umockdev.umockdev_testbed_uevent.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]

testbed = ctypes.c_void_p(umockdev.umockdev_testbed_new())
if not umockdev.umockdev_in_mock_environment():
    sys.exit("libumockdev-preload is not active")
# umockdev_testbed_add_device(testbed, subsystem, name, parent, attribute, value, ..., NULL, property, value, ..., NULL)
printer = umockdev.umockdev_testbed_add_device(
    testbed, b"usb", b"1-1", None, b"idVendor", b"04b8", b"idProduct", b"0e15", b"serial", b"J7 GF&1", None,
    b"DEVTYPE", b"usb_device", None)

events: "queue.Queue" = queue.Queue()
with tilloroex.hotplug(lambda event, device: events.put((event, device))) as monitor:
    # The monitor listens a moment after it starts: announce the printer
    # until it is heard, then pull it out.
    for _ in range(100):
        umockdev.umockdev_testbed_uevent(testbed, printer, b"bind")  # the arrival: its "bind" (adding it sent "add")
        try:
            first = events.get(timeout=0.1)
            break
        except queue.Empty:
            pass
    else:
        sys.exit("no arrival heard")
    umockdev.umockdev_testbed_uevent(testbed, printer, b"remove")
    received = [first]
    while received[-1][0] != tilloroex.UsbEvent.REMOVED:
        received.append(events.get(timeout=5))
for event, device in received:
    print(event.name, device)
