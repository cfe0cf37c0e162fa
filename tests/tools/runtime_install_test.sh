#!/usr/bin/env bash
# A runtime-only install prints: install the build into a fresh prefix,
# remove the development links (libTilloroEx.so, libTilloro.so), as a
# distribution's runtime package ships only the .so.1 files, and send a job
# with the installed tilloro command to a virtual printer on 127.0.0.1.
# Usage: runtime_install_test.sh <build dir> [sanitizers the build uses]
set -euo pipefail
build=$1
sanitized=${2:-}
prefix=$(mktemp -d)
printer_pid=
cleanup() {
    [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
find "$prefix" -name 'libTilloro*.so' -type l -delete
if find "$prefix" -name 'libTilloro*.so' | grep -q .; then
    echo "development links are still there" >&2
    exit 1
fi

"$build/bin/tilloro-virtual-printer" --port 0 --port-file "$prefix/port" --record "$prefix" --jobs 1 \
    --quiet >"$prefix/printer.log" 2>&1 &
printer_pid=$!
for _ in $(seq 100); do [ -s "$prefix/port" ] && break; sleep 0.1; done
port=$(cat "$prefix/port")

# The sanitizer runtimes hide the library's $ORIGIN from dlopen; there the
# library directory is given, and the SONAME is still what must be found.
if [ -n "$sanitized" ]; then
    export LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name 'libTilloro.so.1' | head -1)")
fi
printf 'runtime-only install\n' | "$prefix/bin/tilloro" send "tcp://127.0.0.1:$port"
wait "$printer_pid"
printer_pid=
grep -q "runtime-only install" "$prefix/job-0001.bin"
echo "the runtime-only install printed"
