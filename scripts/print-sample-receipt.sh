#!/usr/bin/env bash
# Prints a sample receipt to a virtual network printer on 127.0.0.1 through
# TilloroEx's flat API and our printer driver, reads back the printer's
# status byte, and ends with the path of a PNG that shows the receipt as an
# 80 mm printer would print it.
#
#   scripts/print-sample-receipt.sh [--dump]        set up this machine (installs
#                                                   missing Debian packages), build
#                                                   in build/sample, then print
#   scripts/print-sample-receipt.sh [--dump] --no-build DIR
#                                                   print with the binaries of the
#                                                   existing build tree DIR
#   --dump also shows the job as text tags and byte by byte.
#
# Build trees go to $TILLORO_BUILD_ROOT (default: <checkout>/build); the build
# uses every core ($TILLORO_JOBS: fewer). It installs the packages of
# scripts/packages/libraries.txt and tools.txt that are missing. Linux only.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

. "$root/scripts/install-packages.sh"

dump=
if [ "${1:-}" = "--dump" ]; then dump=--dump; shift; fi
if [ "${1:-}" = "--no-build" ]; then
    build=${2:?usage: $0 [--dump] --no-build BUILD_DIR}
else
    build=${TILLORO_BUILD_ROOT:-$root/build}/sample
    mapfile -t needed < <(packages_of libraries tools)   # scripts/packages/
    install_missing_packages "${needed[@]}"
    echo "== building in $build"
    # A part the sample needs that cannot be built stops the configure with
    # the package to install (TILLORO_REQUIRE_ALL): show it and stop.
    mkdir -p "$build"
    if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLORO_REQUIRE_ALL=ON \
            -DTILLORO_BUILD_TESTS=OFF -DTILLORO_BUILD_BENCHMARKS=OFF -DTILLORO_BUILD_EXAMPLES=OFF -DTILLORO_BUILD_DOTNET=OFF \
            >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        echo "the sample cannot be built here: configure says why above" >&2
        exit 1
    fi
    cmake --build "$build" -j "${TILLORO_JOBS:-$(nproc)}" --target tilloro-virtual-printer tilloro-sample-receipt
fi

run=$build/sample-receipt-run          # the printer's log and recorded job
rm -rf "$run"
mkdir -p "$run"
printer_pid=
stop_printer() { [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null || true; }
trap stop_printer EXIT

# The printer takes one job, records and draws it, and exits.
"$build/bin/tilloro-virtual-printer" --port 0 --port-file "$run/port" --record "$run" --render "$run" \
    --jobs 1 $dump >"$run/printer.log" 2>&1 &
printer_pid=$!
for _ in $(seq 100); do [ -s "$run/port" ] && break; sleep 0.1; done
if [ ! -s "$run/port" ]; then
    echo "the virtual printer did not start:" >&2
    cat "$run/printer.log" >&2
    exit 1
fi
port=$(cat "$run/port")

echo "== printing the sample receipt to the virtual printer at 127.0.0.1 port $port"
"$build/bin/tilloro-sample-receipt" --driver "$build/lib/libTilloro.so" 127.0.0.1 "$port"

# The job ends when the sample closes; give the printer 10 s to record it.
for _ in $(seq 100); do kill -0 "$printer_pid" 2>/dev/null || break; sleep 0.1; done
stop_printer
wait "$printer_pid" || true
printer_pid=

echo "== what the printer received"
cat "$run/printer.log"
if [ -n "$dump" ]; then
    echo "== the recorded job, byte by byte"
    od -A d -t x1z -v "$run/job-0001.bin"
fi
if [ ! -s "$run/job-0001.png" ]; then
    echo "the virtual printer did not draw the receipt" >&2
    exit 1
fi
echo "== the receipt as printed:"
echo "$run/job-0001.png"
