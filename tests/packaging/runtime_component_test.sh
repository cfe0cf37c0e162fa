#!/usr/bin/env bash
# The runtime part alone prints: install only the Runtime and Tools
# components (what libtilloroex1 and tilloroex-tools hold), check that no
# development file came along, and print with the installed tilloro command
# and with the Python (ctypes) and C# (Mono) examples, which find the
# library by the names they look for.
# Usage: runtime_component_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
. "$source/tests/packaging/virtual_printer.sh"
trap 'stop_virtual_printer; rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component Runtime >/dev/null
cmake --install "$build" --prefix "$prefix" --component Tools >/dev/null
unexpected=$(find "$prefix" -name '*.h' -o -name '*.pc' -o -name '*.cmake' -o -name 'libTilloro.so')
if [ -n "$unexpected" ]; then
    echo "development files in the runtime part:" >&2
    echo "$unexpected" >&2
    exit 1
fi
[ -n "$(find "$prefix" -name 'libTilloroEx.so.1')" ] && [ -n "$(find "$prefix" -name 'libTilloro.so.1')" ]
[ -f "$prefix/lib/udev/rules.d/70-tilloroex.rules" ]

start_virtual_printer "$prefix/bin/tilloro-virtual-printer" "$work/jobs"
printf 'runtime part only\n' | "$prefix/bin/tilloro" send "tcp://127.0.0.1:$port"
expect_job "runtime part only"
"$prefix/bin/tilloro" status "tcp://127.0.0.1:$port"
libdir=$(dirname "$(find "$prefix" -name 'libTilloroEx.so.1')")
LD_LIBRARY_PATH=$libdir python3 "$source/examples/python/print_status.py" "tcp://127.0.0.1:$port" \
    | grep "online: yes"
if command -v mcs >/dev/null && command -v mono >/dev/null; then  # the packages stage has Mono
    mcs -nologo -warnaserror -out:"$work/PrintStatus.exe" "$source/examples/csharp/PrintStatus.cs"
    LD_LIBRARY_PATH=$libdir mono "$work/PrintStatus.exe" "tcp://127.0.0.1:$port" | grep "online: yes"
else
    echo "C# left out: mono-mcs and mono-runtime are not installed"
fi
echo "the runtime part printed"
