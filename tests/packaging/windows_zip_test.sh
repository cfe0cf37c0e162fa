#!/usr/bin/env bash
# A Windows ZIP that `cpack -G ZIP` made: its layout, every binary stripped
# and of the ZIP's architecture, the licences there, the MSVC import
# library for that machine, and the C and C++ examples built with MinGW
# against the unpacked ZIP alone, run under Wine (WINEPREFIX set by the
# caller) and printing to a virtual printer on 127.0.0.1.
# Usage: windows_zip_test.sh <zip> <virtual printer program> <source dir>
set -euo pipefail
zip=$1
printer=$2
source=$3
work=$(mktemp -d)
. "$source/tests/packaging/virtual_printer.sh"
trap 'stop_virtual_printer; rm -rf "$work"' EXIT

case "$zip" in
    *-win64.zip) triplet=x86_64-w64-mingw32 format=pei-x86-64 machine="i386:x86-64" gcc_dll=libgcc_s_seh-1.dll ;;
    *) triplet=i686-w64-mingw32 format=pei-i386 machine="i386" gcc_dll=libgcc_s_dw2-1.dll ;;
esac
unzip -q "$zip" -d "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'TilloroEx-*')

for f in bin/TilloroEx.dll bin/Tilloro.dll bin/tilloro.exe bin/libstdc++-6.dll "bin/$gcc_dll" \
         bin/libwinpthread-1.dll lib/libTilloroEx.dll.a lib/TilloroEx.lib lib/TilloroEx.def \
         bin/TilloroReceipt.dll bin/TilloroEx.Net.dll include/TilloroReceipt.h lib/TilloroReceipt.lib lib/TilloroReceipt.def \
         include/TilloroApi.h include/TilloroEx.h include/TilloroVersion.h LICENSE README.txt \
         licenses/gcc-runtime-libraries.txt licenses/GPL-3.txt licenses/mingw-w64-winpthreads.txt \
         examples/c/print_status.c examples/csharp/PrintStatus.cs examples/vb6/TilloroEx.bas; do
    [ -s "$top/$f" ] || { echo "missing in $zip: $f" >&2; exit 1; }
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$top/licenses/gcc-runtime-libraries.txt"
grep -q "winpthreads" "$top/licenses/mingw-w64-winpthreads.txt"
# The .NET assembly is IL for either bitness (the DLLs beside it decide).
grep -q "Mono/.Net assembly" <<<"$(file "$top/bin/TilloroEx.Net.dll")"
for f in "$top"/bin/*.dll "$top"/bin/*.exe; do
    [ "${f##*/}" = TilloroEx.Net.dll ] && continue
    headers=$("$triplet-objdump" -h "$f")
    grep -q "file format $format" <<<"$headers" || { echo "$f is not $format" >&2; exit 1; }
    if grep -q "\.debug_" <<<"$headers"; then
        echo "unstripped: $f" >&2
        exit 1
    fi
done
# The import library MSVC links: one member per function, for this machine.
# (Output is captured first: grep -q would end the pipe early.)
members=$("$triplet-objdump" -f "$top/lib/TilloroEx.lib")
grep -q "architecture: $machine," <<<"$members"
symbols=$("$triplet-nm" "$top/lib/TilloroEx.lib")
grep -q "__imp_.*TlVersion" <<<"$symbols"
symbols=$("$triplet-nm" "$top/lib/TilloroReceipt.lib")
grep -q "__imp_.*TlReceiptCreate" <<<"$symbols"

echo "== the examples built against the unpacked ZIP"
"$triplet-gcc-posix" -std=c99 -Wall -Werror -I"$top/include" -o "$top/bin/print_status_c.exe" \
    "$top/examples/c/print_status.c" -L"$top/lib" -lTilloroEx
"$triplet-g++-posix" -std=c++17 -Wall -Werror -I"$top/include" -o "$top/bin/print_status_cpp.exe" \
    "$top/examples/cpp/print_status.cpp" -L"$top/lib" -lTilloroEx
start_virtual_printer "$printer" "$work/jobs"
wine "$top/bin/print_status_c.exe" "tcp://127.0.0.1:$port" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from C"
wine "$top/bin/print_status_cpp.exe" "tcp://127.0.0.1:$port" | tee "$work/out"
grep -q "online: yes" "$work/out"
expect_job "Hello from C++"
printf 'tilloro.exe from the ZIP\n' >"$work/job.txt"
wine "$top/bin/tilloro.exe" send "tcp://127.0.0.1:$port" "$(winepath -w "$work/job.txt")"
expect_job "tilloro.exe from the ZIP"
echo "$(basename "$zip") is complete and prints"
