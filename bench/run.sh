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
    -DTILLORO_BUILD_TOOLS=OFF -DTILLORO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tilloro_bench_transport tilloro_bench_calls >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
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
