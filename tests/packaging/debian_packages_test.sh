#!/usr/bin/env bash
# The Debian packages that `cpack -G DEB` made in <build dir>/packages:
# lintian finds no error in them, their names and dependencies, no
# unstripped binary, the runtime and tools packages alone print (the
# tilloro command, and the Python package and the .NET assembly beside them,
# which load the library by name, with the Python and C# examples over
# them), and with the development package a consumer builds through
# find_package and pkg-config. The packages are unpacked into a directory
# (dpkg-deb -x), not installed into the system.
# Usage: debian_packages_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
. "$source/tests/packaging/virtual_printer.sh"
trap 'stop_virtual_printer; rm -rf "$work"' EXIT

deb() { ls "$build"/packages/"$1"_*.deb; }
runtime=$(deb libtilloroex1)
dev=$(deb libtilloroex-dev)
tools=$(deb tilloroex-tools)
python=$(deb python3-tilloroex)
cil=$(deb libtilloroex-cil)
# Each listing is read whole before it is searched: grep -q stops reading
# at the first match, and the writer's broken pipe would fail the script.
grep -q "libtilloroex1 (= " <<<"$(dpkg-deb -f "$dev" Depends)"
grep -q "libtilloroex1 (= " <<<"$(dpkg-deb -f "$tools" Depends)"
grep -q "libtilloroex1 (= " <<<"$(dpkg-deb -f "$python" Depends)"
grep -q "libtilloroex1 (= " <<<"$(dpkg-deb -f "$cil" Depends)"
# (The runtime package's overrides say why it keeps two warnings.)
for package in "$runtime" "$dev" "$tools" "$python" "$cil"; do
    lintian --fail-on error "$package"
done
shlibs=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs)
grep -q "^libTilloroEx 1 libtilloroex1 (>= " <<<"$shlibs"
runtime_files=$(dpkg-deb -c "$runtime")
dev_files=$(dpkg-deb -c "$dev")
if grep -E '\.h$|libTilloro\.so$|\.pc$' <<<"$runtime_files"; then
    echo "development files in $runtime" >&2
    exit 1
fi
grep -q "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libTilloroEx.so -> " <<<"$runtime_files"
grep -q "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libTilloroReceipt.so -> " <<<"$runtime_files"
grep -q "/usr/include/tilloroex/TilloroApi.h$" <<<"$dev_files"
grep -q "/usr/include/tilloroex/TilloroReceipt.h$" <<<"$dev_files"
grep -q "/pkgconfig/tillororeceipt.pc$" <<<"$dev_files"
if grep -E '/usr/include/[^/]+$' <<<"$dev_files"; then
    echo "headers loose in /usr/include in $dev" >&2
    exit 1
fi

echo "== runtime and tools packages alone"
root=$work/root
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$tools" "$root"
for f in $(find "$root" -type f -name '*.so.*' -o -type f -path '*/bin/*'); do
    if file "$f" | grep -q "not stripped"; then
        echo "unstripped: $f" >&2
        exit 1
    fi
done
start_virtual_printer "$root/usr/bin/tilloro-virtual-printer" "$work/jobs"
printf 'from the Debian packages\n' | "$root/usr/bin/tilloro" send "tcp://127.0.0.1:$port"
expect_job "from the Debian packages"
libdir=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The Python package beside the runtime package finds the libraries by name.
dpkg-deb -x "$python" "$root"
env -u TILLOROEX_LIBRARY -u TILLORORECEIPT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    LD_LIBRARY_PATH="$libdir" python3 -B "$source/examples/python/print_status.py" "tcp://127.0.0.1:$port" \
    | grep "online: yes"
env -u TILLOROEX_LIBRARY -u TILLORORECEIPT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    LD_LIBRARY_PATH="$libdir" python3 -B - "tcp://127.0.0.1:$port" <<'PY'
import sys, tilloroex
with tilloroex.open(sys.argv[1]) as printer:
    printer.write(tilloroex.Receipt("80mm").line("from python3-tilloroex").cut().confirm("0003"))
    printer.wait_printed("0003", timeout_ms=10000)
PY
expect_job "from python3-tilloroex"
# The assembly beside the runtime package: Mono maps the library names to
# the runtime package's libTilloroEx.so.1 and libTilloroReceipt.so.1.
dpkg-deb -x "$cil" "$root"
assembly=$root/usr/lib/cli/tilloroex/TilloroEx.Net.dll
cat >"$work/FromCil.cs" <<'CS'
using TilloroEx;
static class FromCil
{
    static void Main(string[] args)
    {
        using (Printer printer = Printer.Open(args[0]))
        using (Receipt receipt = new Receipt("80mm").Line("from libtilloroex-cil").Cut().Confirm("0004"))
        {
            printer.Write(receipt);
            printer.WaitPrinted("0004", 10000);
        }
    }
}
CS
mcs -nologo -warnaserror -r:"$assembly" -out:"$work/FromCil.exe" "$work/FromCil.cs"
MONO_PATH=$(dirname "$assembly") LD_LIBRARY_PATH="$libdir" mono "$work/FromCil.exe" "tcp://127.0.0.1:$port"
expect_job "from libtilloroex-cil"
mcs -nologo -warnaserror -r:"$assembly" -out:"$work/PrintStatus.exe" "$source/examples/csharp/PrintStatus.cs"
MONO_PATH=$(dirname "$assembly") LD_LIBRARY_PATH="$libdir" mono "$work/PrintStatus.exe" "tcp://127.0.0.1:$port" \
    | grep "online: yes"

echo "== with the development package"
dpkg-deb -x "$dev" "$root"
cmake -S "$root/usr/share/doc/libtilloroex-dev/examples" -B "$work/examples" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/examples" >/dev/null
"$work/examples/print_status_c" "tcp://127.0.0.1:$port" | grep "online: yes"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/print_status_pc" "$source/examples/c/print_status.c" \
    $(pkg-config --cflags --libs tilloroex)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tilloroex) "$work/print_status_pc" \
    "tcp://127.0.0.1:$port" | grep "online: yes"
# The receipt library has its own pkg-config file.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/print_receipt_pc" "$source/examples/c/print_receipt.c" \
    $(pkg-config --cflags --libs tilloroex tillororeceipt)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tillororeceipt) "$work/print_receipt_pc" \
    "tcp://127.0.0.1:$port" | grep "the printer confirmed it"
echo "the Debian packages print"
