#!/usr/bin/env bash
# The runtime part alone prints: install only the Runtime and Tools
# components (what libtilloroex1 and tilloroex-tools hold) and the Python
# package and the .NET assembly (python3-tilloroex, libtilloroex-cil), check
# that no development file came along, and print with the installed tilloro
# command and with the Python and C# examples over the installed package and
# assembly, which find the library by the names they look for.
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
cmake --install "$build" --prefix "$prefix" --component Python >/dev/null
cmake --install "$build" --prefix "$prefix" --component Cil >/dev/null  # nothing where mcs was not found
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
env -u TILLOROEX_LIBRARY -u TILLORORECEIPT_LIBRARY PYTHONPATH="$prefix/lib/python3/dist-packages" \
    LD_LIBRARY_PATH="$libdir" python3 "$source/examples/python/print_status.py" "tcp://127.0.0.1:$port" \
    | grep "online: yes"
assembly_dir=$prefix/lib/cli/tilloroex
if [ ! -f "$assembly_dir/TilloroEx.Net.dll" ]; then   # the packages stage builds it
    echo "C# left out: the tree was built without TilloroEx.Net.dll (TILLORO_BUILD_DOTNET)"
elif command -v mcs >/dev/null && command -v mono >/dev/null; then  # and has Mono
    mcs -nologo -warnaserror -r:"$assembly_dir/TilloroEx.Net.dll" -out:"$work/PrintStatus.exe" \
        "$source/examples/csharp/PrintStatus.cs"
    MONO_PATH=$assembly_dir LD_LIBRARY_PATH=$libdir mono "$work/PrintStatus.exe" "tcp://127.0.0.1:$port" \
        | grep "online: yes"
else
    echo "C# left out: mono-mcs and mono-runtime are not installed"
fi
echo "the runtime part printed"
