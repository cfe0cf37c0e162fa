#!/usr/bin/env bash
# tilloro spool and tilloro print --spool against the virtual printer on
# loopback: jobs added and printed with their confirmation, listed, kept
# while the printer is not there and sent by "spool run" once it is, and
# the exit codes of what cannot be done.
# Usage: spool_command_test.sh <tilloro> <tilloro-virtual-printer> <driver>
set -u
tilloro=$1 printer=$2 driver=$3
dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
failures=0
check() {  # <description> <expected exit> <actual exit> [output] [pattern]
    if [ "$2" != "$3" ] || { [ $# -ge 5 ] && ! grep -q -- "$5" <<<"$4"; }; then
        echo "FAIL: $1 (exit $3, expected $2)"; echo "$4"; failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}
start_printer() {  # <name>: sets port
    mkdir -p "$dir/$1"
    "$printer" --port 0 --port-file "$dir/$1/port" --record "$dir/$1" --quiet >"$dir/$1/log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$dir/$1/port" ] && break; sleep 0.05; done
    port=$(cat "$dir/$1/port")
}
printf 'Coffee   2.40\n' >"$dir/a.txt"
printf 'Tea      1.90\n' >"$dir/b.txt"

start_printer ready
out=$("$tilloro" spool --driver "$driver" add --wait 20000 "$dir/s1" "tcp://127.0.0.1:$port" "$dir/a.txt" "$dir/b.txt" 2>&1)
check "two jobs added and printed" 0 $? "$out" "printed"
[ "$(grep -c ' printed' <<<"$out")" = 2 ]
check "both confirmed" 0 $? "$out"
out=$("$tilloro" spool list --json "$dir/s1" 2>&1)
check "listed as JSON" 0 $? "$out" '"state": "printed"'
id=$(head -1 <<<"$("$tilloro" spool list "$dir/s1")" | cut -d' ' -f1)
out=$("$tilloro" spool resolve "$dir/s1" "$id" copy 2>&1)
check "a printed job is not reprinted" 1 $? "$out" "printed"

# Stored while no printer is there; sent by the worker once one is.
out=$("$tilloro" print --spool "$dir/s2" --cut "$dir/a.txt" 2>&1)
check "print --spool stores the receipt" 0 $? "$out"
id=$out
out=$("$tilloro" spool list "$dir/s2" 2>&1)
check "queued" 0 $? "$out" "$id queued"
start_printer later
"$tilloro" spool --driver "$driver" run "$dir/s2" "tcp://127.0.0.1:$port" >"$dir/run.log" 2>&1 &
run=$!
pids+=($run)
for _ in $(seq 200); do grep -q "$id printed" "$dir/run.log" && break; sleep 0.1; done
kill -INT "$run"; wait "$run"
check "spool run sends it and stops when interrupted" 0 $? "$(cat "$dir/run.log")" "$id printed"
od -An -tx1 -v "$dir/later/job-0001.bin" | tr -d ' \n' | grep -q '1d2848060030'
check "with a confirmation request" 0 $?

out=$("$tilloro" spool add "$dir/s3" tcp://127.0.0.1:1 "$dir/missing.txt" 2>&1)
check "a missing file" 66 $? "$out"
out=$("$tilloro" spool resolve "$dir/s1" 0000000001-00000000 sideways 2>&1)
check "an unknown resolution" 64 $? "$out"
out=$("$tilloro" spool frobnicate 2>&1)
check "an unknown spool command" 64 $? "$out"
[ $failures = 0 ]
