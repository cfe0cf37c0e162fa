#!/usr/bin/env bash
# The runtime package's postinst and postrm as CPack packs them, run with a
# udevadm of the test's own first on PATH that records its calls: where
# udev runs, installing and removing reload the rules and re-apply them to
# the printers and serial ports already plugged in; where it does not (a
# container, a chroot), and on an upgrade's postrm, nothing is triggered.
# Usage: maintainer_scripts_test.sh <build dir>
set -euo pipefail
scripts=$1/package/debian
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/udevadm" <<'FAKE'
#!/bin/sh
echo "$*" >> "$UDEVADM_LOG"
[ "$1 $2" != "control --ping" ] || [ "$UDEV_RUNNING" = 1 ]
FAKE
chmod +x "$work/udevadm"
export UDEVADM_LOG=$work/log

run() {  # <udev running: 0|1> <script> <argument>
    : > "$UDEVADM_LOG"
    UDEV_RUNNING=$1 PATH="$work:$PATH" "$scripts/$2" "$3"
}
fail() { echo "FAIL: $*" >&2; echo "udevadm was called with:" >&2; cat "$UDEVADM_LOG" >&2; exit 1; }

for call in "postinst configure" "postrm remove" "postrm purge"; do
    run 1 $call
    grep -qx "control --reload-rules" "$UDEVADM_LOG" || fail "$call: the rules were not reloaded"
    grep -qx "trigger --action=change --subsystem-match=usb --property-match=ID_USB_INTERFACES=\*:07????:\*" \
        "$UDEVADM_LOG" || fail "$call: USB printers were not triggered"
    grep -qx "trigger --action=change --subsystem-match=usbmisc --sysname-match=lp\[0-9\]\*" \
        "$UDEVADM_LOG" || fail "$call: printer nodes were not triggered"
    grep -qx "trigger --action=change --subsystem-match=tty --sysname-match=ttyUSB\[0-9\]\*" \
        "$UDEVADM_LOG" || fail "$call: serial adapters were not triggered"
    run 0 $call
    [ "$(cat "$UDEVADM_LOG")" = "control --ping" ] || fail "$call without udev: more than the ping"
done
run 1 postrm upgrade
[ ! -s "$UDEVADM_LOG" ] || fail "postrm upgrade: udevadm was called"
echo "maintainer scripts: ok"
