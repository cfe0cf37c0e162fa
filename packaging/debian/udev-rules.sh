# Shared by the runtime package's postinst and postrm (put into each by
# cmake/TilloroPackaging.cmake): applies a changed udev rule
# (70-tilloroex.rules) to the printers already plugged in, which would keep
# their old owner and mode until they are plugged in again. Only where udev
# runs (not in a container or a chroot being built).
apply_udev_rules() {
    command -v udevadm >/dev/null 2>&1 || return 0
    udevadm control --ping >/dev/null 2>&1 || return 0
    udevadm control --reload-rules || return 0
    # USB printers, their printer nodes, and the USB serial ports.
    udevadm trigger --action=change --subsystem-match=usb \
        --property-match=ID_USB_INTERFACES='*:07????:*' || true
    udevadm trigger --action=change --subsystem-match=usbmisc --sysname-match='lp[0-9]*' || true
    udevadm trigger --action=change --subsystem-match=tty --sysname-match='ttyUSB[0-9]*' || true
}
