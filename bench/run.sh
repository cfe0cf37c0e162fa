#!/usr/bin/env bash
# Builds the benchmarks (Release, in $TILLORO_BUILD_ROOT/bench, default
# <checkout>/build/bench), runs them with repetitions in random interleaved
# order, and prints the medians with their ratios against the raw socket
# or plain call. Run it on a quiet machine; CI only builds the benchmarks.
# Usage: bench/run.sh [repetitions, default 9]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${TILLORO_BUILD_ROOT:-$root/build}/bench
repetitions=${1:-9}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILLORO_BUILD_TESTS=OFF \
    -DTILLORO_BUILD_TOOLS=ON -DTILLORO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tilloro_bench_transport tilloro_bench_calls \
    tilloro_bench_tool tilloro >/dev/null
tool=$dir/bin/tilloro_bench_tool
driver=$(ls "$dir"/lib/libTilloro.so.[0-9]* | head -n 1)

out=$(mktemp -d)
sinks=()
trap 'kill "${sinks[@]}" 2>/dev/null || true; rm -rf "$out"' EXIT

# Starts a loopback printer (the tool's sink, at rate bytes/s if given)
# whose report goes to $out/sink.<n>; sets $port.
sink_number=0
start_sink() {  # [rate]
    sink_number=$((sink_number + 1))
    local report=$out/sink.$sink_number
    "$tool" sink "$@" >"$report" &
    sinks+=($!)
    port=
    while [ -z "$port" ]; do sleep 0.02; port=$(head -n 1 "$report"); done
}
sink_report() {  # prints the last sink's bytes=.. seconds=.. busy=.. once it has finished
    wait "${sinks[-1]}"
    tail -n 1 "$out/sink.$sink_number"
}
for program in transport calls; do
    "$dir/bin/tilloro_bench_$program" --benchmark_repetitions="$repetitions" \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        --benchmark_format=json --benchmark_out="$out/$program.json" >/dev/null
done

python3 - "$out/transport.json" "$out/calls.json" <<'PY'
import json, sys

medians = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].split("/min_time")[0].replace("/real_time", "")
            medians[name] = b

def t(name):  # median time in ns
    return medians[name]["real_time"]

def verdict(ok):
    return "ok" if ok else "MISSED"

paths = {0: "TlWrite", 1: "raw send, default", 2: "raw send, TCP_NODELAY",
         3: "raw, driver's options"}
print("Throughput to a loopback sink (median MB/s, segments per MiB; ratio = TlWrite / raw)")
for size in (64, 4096, 65536):
    row = {p: f"BM_Write/path:{p}/bytes:{size}" for p in paths}
    for p, name in row.items():
        b = medians[name]
        print(f"  {size:6d} B writes  {paths[p]:23s} {b['bytes_per_second'] / 1e6:9.1f} MB/s"
              f"  {b.get('segs_per_MiB', 0):7.0f} segs/MiB")
    vs_default = t(row[1]) / t(row[0])
    vs_nodelay = t(row[2]) / t(row[0])
    print(f"  {size:6d} B  TlWrite / raw default {vs_default:.2f} (goal >= 0.95: "
          f"{verdict(vs_default >= 0.95)}),  / raw TCP_NODELAY {vs_nodelay:.2f},"
          f"  / raw with the driver's options {t(row[3]) / t(row[0]):.2f}")

print("Status round trip, DLE EOT 1 and its one-byte answer (median; ratio = TlWrite+TlRead / raw TCP_NODELAY)")
for after, what in ((0, "alone"), (1, "after 4 KiB of job")):
    ours = t(f"BM_Status/path:0/afterJob:{after}")
    raw = t(f"BM_Status/path:2/afterJob:{after}")
    print(f"  {what:20s} {ours / 1e3:8.1f} us vs raw {raw / 1e3:8.1f} us: {ours / raw:.2f}x "
          f"(goal <= 1.1: {verdict(ours / raw <= 1.1)})")

plain, entry, flat = t("BM_CallPlain"), t("BM_CallDriverEntry"), t("BM_CallTlWrite")
print("Per-call cost, no system call (median ns)")
print(f"  plain call through a pointer   {plain:6.2f} ns")
print(f"  driver entry called directly   {entry:6.2f} ns  (+{entry - plain:.2f} over plain)")
print(f"  TlWrite on the null driver     {flat:6.2f} ns  (+{flat - entry:.2f} over the entry, "
      f"+{flat - plain:.2f} over plain; goal <= 10: {verdict(flat - plain <= 10)})")
PY

echo "System calls of the calling thread (strace -c; the difference of N and 2N calls, per call)"
if command -v strace >/dev/null; then
    calls() {  # <command...>: the traced thread's system calls
        strace -c -o "$out/strace" "$@" >/dev/null
        awk '$NF == "total" {print $4}' "$out/strace"
    }
    with() {  # <port> <count> <command...>: the command, PORT and N replaced
        local p=$1 c=$2; shift 2
        local a args=()
        for a in "$@"; do
            case $a in PORT) args+=("$p") ;; N) args+=("$c") ;; *) args+=("$a") ;; esac
        done
        calls "${args[@]}"
    }
    per_call() {  # <n> <command with PORT and N...>
        local n=$1 one two; shift
        start_sink; one=$(with "$port" "$n" "$@"); sink_report >/dev/null
        start_sink; two=$(with "$port" $((2 * n)) "$@"); sink_report >/dev/null
        python3 -c "print(f'{($two - $one) / $n:.2f}')"
    }
    echo "  TlWrite of 64 B to a network printer (goal 1)    $(per_call 2000 "$tool" writes PORT N 64)"
    echo "  status round trip, TlWrite + TlRead (goal 2)     $(per_call 2000 "$tool" status PORT N)"
    n=2000
    one=$(calls "$tool" serial $n); two=$(calls "$tool" serial $((2 * n)))
    echo "  TlWrite of 64 B to a serial port, a pty (goal 1)  $(python3 -c "print(f'{($two - $one) / $n:.2f}')")"
else
    echo "  skipped: strace is not installed"
fi

echo "A whole 64 MiB job to a loopback printer, by each program (median of 3 alternating runs)"
head -c $((64 << 20)) /dev/urandom >"$out/job"
senders=(tilloro)
command -v nc >/dev/null && senders+=(nc) || echo "  nc: not installed, skipped"
command -v socat >/dev/null && senders+=(socat) || echo "  socat: not installed, skipped"
for round in 1 2 3; do
    for sender in "${senders[@]}"; do
        start_sink
        begin=$(date +%s.%N)
        case $sender in
        tilloro) "$dir/bin/tilloro" send -q --driver "$driver" "tcp://127.0.0.1:$port" "$out/job" ;;
        nc) nc -N 127.0.0.1 "$port" <"$out/job" 2>/dev/null || nc -q 0 127.0.0.1 "$port" <"$out/job" ;;
        socat) socat -u "FILE:$out/job" "TCP:127.0.0.1:$port" ;;
        esac
        sink_report >/dev/null
        echo "$sender $(python3 -c "import time; print(time.time() - $begin)")" >>"$out/jobs"
    done
done
python3 - "$out/jobs" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, t = line.split()
    times.setdefault(name, []).append(float(t))
ours = statistics.median(times["tilloro"])
print(f"  tilloro send  {ours:6.3f} s  {64 / ours:7.1f} MiB/s")
for name, t in times.items():
    if name != "tilloro":
        m = statistics.median(t)
        print(f"  {name:12s}  {m:6.3f} s  {64 / m:7.1f} MiB/s   tilloro is {m / ours:.2f}x as fast")
PY

echo "A slow printer: reads 11,520 B/s through a 4 KiB receive buffer; 8 s of job by tilloro send"
head -c 92160 /dev/urandom >"$out/slow-job"
start_sink 11520
"$dir/bin/tilloro" send -q --driver "$driver" "tcp://127.0.0.1:$port" "$out/slow-job"
report=$(sink_report)
python3 -c "
r = dict(kv.split('=') for kv in '$report'.split())
print(f\"  {int(r['bytes'])} B in {float(r['seconds']):.2f} s: busy {float(r['busy']) * 100:.2f} % of the time (had data waiting)\")"

echo "Memory of simultaneous streams to a loopback listener (VmRSS; raw = as many plain sockets)"
for n in 1 100 1000; do
    ours=$("$tool" streams $n tilloro | sed -n 's/rss_kib=//p')
    raw=$("$tool" streams $n raw | sed -n 's/rss_kib=//p')
    echo "  $(printf '%4d' $n) streams  TilloroEx ${ours} KiB, raw ${raw} KiB: +$((ours - raw)) KiB," \
         "$(python3 -c "print(f'{$ours / $raw:.2f}')")x"
done

echo "Under Wine: TlWrite through the i686 DLLs vs raw Winsock send() (median of 5 alternating rounds)"
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
    wdir=${TILLORO_BUILD_ROOT:-$root/build}/bench-windows
    cmake -S "$root" -B "$wdir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-i686-toolchain.cmake" -DTILLORO_BUILD_TESTS=OFF \
        -DTILLORO_BUILD_TOOLS=OFF -DTILLORO_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$wdir" -j "$(nproc)" --target tilloro_bench_winsock >/dev/null
    . "$root/scripts/wine-env.sh" "$wdir"
    (cd "$wdir/bin" && wine tilloro_bench_winsock.exe 5)
    wineserver --kill 2>/dev/null || true
else
    echo "  skipped: wine or the i686 MinGW-w64 compiler is not installed"
fi

echo "The receipt library, per call (median), beside writing its result to a loopback printer"
cmake --build "$dir" -j "$(nproc)" --target tilloro_bench_receipt >/dev/null
"$dir/bin/tilloro_bench_receipt" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out/receipt.json" >/dev/null
python3 - "$out/receipt.json" <<'PY'
import json, sys
medians = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
dithers = {0: "threshold", 1: "Floyd-Steinberg", 2: "Atkinson", 3: "ordered"}
def us(name):
    return medians[name]["real_time"] / 1e3
print(f"  compose the sample receipt        {us('BM_ComposeSampleReceipt'):9.1f} us"
      f"   write it: {us('BM_WriteSampleReceipt'):7.1f} us")
for n, what in dithers.items():
    print(f"  576 x 720 photo to 1 bit, {what:15s} {us(f'BM_Photo576To1Bit/{n}'):9.1f} us")
print(f"  write the photo's raster          {us('BM_WritePhoto'):9.1f} us")
PY
