#!/usr/bin/env bash
# The virtual printer as a user meets it, through the tilloro command: the
# folders of --record and --render are made; a status request alone is no
# job (nothing recorded or drawn, not counted by --jobs); each state option
# shows in the status and keeps a printer that cannot print from
# confirming a receipt.
# Usage: virtual_printer_test.sh <tilloro> <tilloro-virtual-printer> <driver>
set -u
tilloro=$1 printer=$2 driver=$3
dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
failures=0
check() {  # <description> <expected exit> <actual exit> [output] [pattern...]
    local description=$1 expected=$2 actual=$3 output=${4-} ok=1 pattern
    [ "$expected" = "$actual" ] || ok=
    shift 4 2>/dev/null || shift $#
    for pattern in "$@"; do grep -qF -- "$pattern" <<<"$output" || ok=; done
    if [ -n "$ok" ]; then echo "ok: $description"; else
        echo "FAIL: $description (exit $actual, expected $expected)"; echo "$output"; failures=$((failures + 1)); fi
}
start_printer() {  # <log> [options...]: sets port and pid
    local log=$1; shift
    "$printer" --port 0 --port-file "$log.port" "$@" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do [ -s "$log.port" ] && break; sleep 0.05; done
    port=$(cat "$log.port")
}
printf 'Total   2.40\n' >"$dir/receipt.txt"

out=$("$printer" --help)
check "--help shows an example" 0 $? "$out" "Example:" "tilloro-virtual-printer --port 9100"

# Folders that do not exist yet; a status request first, then the job.
start_printer "$dir/log" --record "$dir/new/jobs" --render "$dir/new/pictures" --jobs 1
out=$("$tilloro" status --driver "$driver" "tcp://127.0.0.1:$port" 2>&1)
check "status from the virtual printer" 0 $? "$out" "online:          yes"
out=$("$tilloro" print --driver "$driver" "tcp://127.0.0.1:$port" "$dir/receipt.txt" 2>&1)
check "a receipt printed after it" 0 $? "$out"
wait "$pid"
check "the printer stopped after one job, not after the status request" 0 $? "$(cat "$dir/log")" \
    "no job: 4 status request(s) answered" "job 1:"
grep -q 'Total   2.40' "$dir/new/jobs/job-0001.bin"
check "job 1 is the receipt, recorded in the folder made for it" 0 $? "$(ls -R "$dir/new")"
[ -s "$dir/new/pictures/job-0001.png" ] && [ ! -e "$dir/new/pictures/job-0002.png" ]
check "one picture, of the receipt" 0 $? "$(ls -R "$dir/new")"

"$printer" --port 0 --record /proc/no-folder-here >"$dir/cannot" 2>&1
check "a folder that cannot be made" 1 $? "$(cat "$dir/cannot")" "cannot create /proc/no-folder-here"

# Each state: what tilloro status reports, and whether a confirmation comes.
while read -r option expected confirmed; do
    start_printer "$dir/$option.log" "--$option"
    out=$("$tilloro" status --json --driver "$driver" "tcp://127.0.0.1:$port" 2>&1)
    check "--$option in the status" "${expected%%:*}" $? "$out" "${expected#*:}"
    out=$("$tilloro" print --confirm=1500 --driver "$driver" "tcp://127.0.0.1:$port" "$dir/receipt.txt" 2>&1)
    status=$?
    check "--$option: confirmed is $confirmed" "$([ "$confirmed" = yes ] && echo 0 || echo 1)" $status "$out"
    kill "$pid"; wait "$pid" 2>/dev/null
done <<'STATES'
paper-out 1:"online":false,"cover_open":false,"paper_near_end":false,"paper_out":true, no
paper-near-end 0:"online":true,"cover_open":false,"paper_near_end":true,"paper_out":false, yes
cover-open 1:"online":false,"cover_open":true,"paper_near_end":false,"paper_out":false, no
offline 1:"online":false,"cover_open":false,"paper_near_end":false,"paper_out":false, no
drawer-open 0:"drawer":true, yes
STATES
[ $failures -eq 0 ]
