#!/usr/bin/env bash
# The virtual printer with --render writes one PNG per job, and --help
# explains the option.
# Usage: virtual_printer_render_test.sh <tilloro-virtual-printer>
set -euo pipefail
printer=$1
dir=$(mktemp -d)
printer_pid=
cleanup() {
    [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

grep -q -- "--render DIR" <<<"$("$printer" --help)"

"$printer" --port 0 --port-file "$dir/port" --render "$dir" --jobs 2 >"$dir/log" 2>&1 &
printer_pid=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(cat "$dir/port")
printf 'first job\n\x1dV\x00' >/dev/tcp/127.0.0.1/"$port"
printf 'second job\n\x1bp\x00\x19\xfa' >/dev/tcp/127.0.0.1/"$port"
wait "$printer_pid"
printer_pid=
cat "$dir/log"
for n in 1 2; do
    grep -q "rendered as $dir/job-000$n.png" "$dir/log"
    [ "$(head -c 8 "$dir/job-000$n.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]
done
grep -q "job-0001.png (576 x .* dots, 1 cut(s))" "$dir/log"
grep -q "note: drawer kick-out pulse on pin 2" "$dir/log"
[ ! -e "$dir/job-0003.png" ]
echo "one picture per job"
