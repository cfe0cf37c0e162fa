#!/usr/bin/env bash
# Consumers of an installed TilloroEx, outside the source tree: install the
# build into a fresh prefix, then build and run every example against it
# (C and C++ through find_package, C through pkg-config, Python through the
# installed tilloroex package, C# through the installed TilloroEx.Net.dll
# under Mono), each printing to a virtual printer on 127.0.0.1
# and reading its status.
# Usage: installed_consumers_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
. "$source/tests/packaging/virtual_printer.sh"
trap 'stop_virtual_printer; rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libTilloroEx.so.1' | head -1)")
# The installed Python package and assembly, never the checkout's.
python_dir=$prefix/lib/python3/dist-packages
[ -f "$python_dir/tilloroex/__init__.py" ]
start_virtual_printer "$prefix/bin/tilloro-virtual-printer" "$work/jobs"
address=tcp://127.0.0.1:$port

# The examples as the installed tree ships them, built elsewhere.
examples=$(find "$prefix" -type d -path '*/doc/*/examples')
echo "== find_package(TilloroEx)"
cmake -S "$examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/print_status_c" "$address" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from C"
"$work/cmake-build/print_status_cpp" "$address" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from C++"

echo "== pkg-config tilloroex"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion tilloroex)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/tilloroex.pc")" ]
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/print_status_pc" "$examples/c/print_status.c" \
    $(pkg-config --cflags --libs tilloroex) -Wl,-rpath,"$(pkg-config --variable=libdir tilloroex)"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$work/print_status_pc_cpp" "$examples/cpp/print_status.cpp" \
    $(pkg-config --cflags --libs tilloroex) -Wl,-rpath,"$(pkg-config --variable=libdir tilloroex)"
"$work/print_status_pc" "$address" | grep "online: yes"
"$work/print_status_pc_cpp" "$address" | grep "online: yes"
echo "== pkg-config tilloroex tillororeceipt"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/print_receipt_pc" "$examples/c/print_receipt.c" \
    $(pkg-config --cflags --libs tilloroex tillororeceipt) -Wl,-rpath,"$(pkg-config --variable=libdir tillororeceipt)"

echo "== Python (the installed tilloroex package)"
PYTHONPATH=$python_dir TILLOROEX_LIBRARY=$libdir/libTilloroEx.so.1 python3 "$examples/python/print_status.py" \
    "$address" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from Python"

# C# where Mono is installed and the tree has the assembly
# (scripts/packages/dotnet.txt: the packages stage runs this test with
# both; the Linux stage installs no Mono and builds no assembly).
have_mono=
if ! command -v mcs >/dev/null || ! command -v mono >/dev/null; then
    echo "== C# left out: mono-mcs and mono-runtime are not installed"
elif [ ! -f "$prefix/lib/cli/tilloroex/TilloroEx.Net.dll" ]; then
    echo "== C# left out: the tree was built without TilloroEx.Net.dll (TILLORO_BUILD_DOTNET)"
else have_mono=1; fi
if [ -n "$have_mono" ]; then
echo "== C# (Mono, the installed TilloroEx.Net.dll)"
assembly_dir=$prefix/lib/cli/tilloroex
csharp() {  # <example>: built against the installed assembly
    mcs -nologo -warnaserror -r:"$assembly_dir/TilloroEx.Net.dll" -out:"$work/$1.exe" "$examples/csharp/$1.cs"
}
run_mono() { MONO_PATH=$assembly_dir LD_LIBRARY_PATH=$libdir mono "$@"; }
csharp PrintStatus
run_mono "$work/PrintStatus.exe" "$address" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from C#"
echo "== C# hot-plug callback (Mono)"
csharp WatchUsb
run_mono "$work/WatchUsb.exe" 0.2 | tee "$work/out"
grep -q "^stopped$" "$work/out"
fi

echo "== the receipt library's examples: composed, printed and confirmed, the same receipt in each language"
receipt_lib=$(find "$prefix" -name 'libTilloroReceipt.so.1' | head -1)
forget_jobs
"$work/print_receipt_pc" "$address" "$examples/logo.png" | grep "the printer confirmed it"
expect_job "TILLORO CAF"
cp "$(newest_job)" "$work/receipt.bin"
same_receipt() {  # <program and arguments...>: prints, confirmed, the bytes of $work/receipt.bin
    forget_jobs
    "$@" "$address" "$examples/logo.png" | grep "the printer confirmed it"
    expect_job "TILLORO CAF"
    cmp "$work/receipt.bin" "$(newest_job)"
}
same_receipt "$work/cmake-build/print_receipt_c"
same_receipt "$work/cmake-build/print_receipt_cpp"
same_receipt env PYTHONPATH="$python_dir" TILLOROEX_LIBRARY="$libdir/libTilloroEx.so.1" \
    TILLORORECEIPT_LIBRARY="$receipt_lib" python3 "$examples/python/print_receipt.py"
if [ -n "$have_mono" ]; then
    csharp PrintReceipt
    same_receipt run_mono "$work/PrintReceipt.exe"
fi

echo "== a printer out of paper: each receipt example fails and says why"
stop_virtual_printer
start_virtual_printer "$prefix/bin/tilloro-virtual-printer" "$work/paper-out" --paper-out
address=tcp://127.0.0.1:$port
not_printed() {  # <program and arguments...>: exits 1 with the printer's reason
    local rc=0
    "$@" "$address" 2>"$work/err" || rc=$?
    cat "$work/err"
    [ "$rc" -eq 1 ] && grep -q "not printed: .*paper out" "$work/err" ||
        { echo "$*: exit $rc without the reason \"paper out\"" >&2; return 1; }
}
not_printed "$work/cmake-build/print_receipt_c"
not_printed env PYTHONPATH="$python_dir" TILLOROEX_LIBRARY="$libdir/libTilloroEx.so.1" \
    TILLORORECEIPT_LIBRARY="$receipt_lib" python3 "$examples/python/print_receipt.py"
[ -z "$have_mono" ] || not_printed run_mono "$work/PrintReceipt.exe"
echo "every example printed against the installed tree"
