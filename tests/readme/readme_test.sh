#!/usr/bin/env bash
# Runs what README.md tells a user to run and compiles what it tells them
# to compile, as written: the blocks after each "<!-- NAME -->" marker
# (scripts/readme-block.sh), and the marked blocks of the docs the README
# sends its users to for what is not first-hour (docs/packaging.md), from
# the checkout, against the build tree in build/linux the README names and
# the virtual printer it starts on port 9100. Each receipt program must be
# confirmed and print the same receipt (the virtual printer draws each
# job: the pictures must be equal). Every block of the README must be
# marked, and every marked block run.
#
# So that the README's fixed port, /tmp/receipts, /opt/tilloroex and the
# files it writes into the checkout touch nothing of this machine, it runs
# in namespaces of its own: a network namespace with only loopback, a pid
# namespace (the virtual printer ends with the test), and a mount namespace
# where /tmp and /opt are empty and the checkout is an overlay whose writes
# are thrown away.
#
#   readme_test.sh <source dir>        (needs root, or user namespaces)
# The C# blocks run where Mono is installed and build/linux has the .NET
# assembly (the packages stage); the fresh stage runs the quick start.
set -euo pipefail
source=$(cd "$1" && pwd)

if [ -z "${TILLORO_README_TEST_INSIDE:-}" ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    exec env TILLORO_README_TEST_INSIDE=1 unshare "${as_root[@]}" --net --mount --pid --fork --mount-proc \
        bash "$0" "$@"
fi

# Inside: loopback up, an empty /tmp and /opt, the checkout as an overlay.
python3 -c '
import fcntl, socket, struct
fcntl.ioctl(socket.socket(), 0x8914, struct.pack("16sH", b"lo", 1))  # SIOCSIFFLAGS: IFF_UP'
# The checkout is bound to /opt/checkout first: one under /tmp would be
# hidden by the empty /tmp.
mount -t tmpfs tmpfs /opt
mkdir -p /opt/checkout
mount --bind "$source" /opt/checkout
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/overlay/upper /tmp/overlay/work /tmp/overlay/merged
mount -t overlay overlay -o "lowerdir=/opt/checkout,upperdir=/tmp/overlay/upper,workdir=/tmp/overlay/work" \
    /tmp/overlay/merged
mkdir -p "$source"  # its place again, where the empty /tmp hid it
mount --bind /tmp/overlay/merged "$source"
cd "$source"

# The Markdown files whose marked blocks are run; a block of another file
# is named FILE:NAME (docs/packaging.md:installed).
documents=(README.md docs/packaging.md)
markers() {  # <file>: the names of its marked blocks
    sed -n 's/^<!-- \([a-z0-9-]*\) -->$/\1/p' "$1"
}
# Every code block of the README follows a marker: a block without one
# would go untested.
if awk '/^```/ { fence = !fence; if (fence && previous !~ /^<!-- [a-z0-9-]+ -->$/) { print FILENAME ":" NR ": " $0; bad = 1 } }
        { if ($0 != "") previous = $0 } END { exit !bad }' README.md; then
    echo "README.md has a code block without a <!-- name --> marker above it: the test would not run it" >&2
    exit 1
fi
ran=()   # the blocks run, as FILE:NAME
qualified() { case $1 in *:*) echo "$1" ;; *) echo "README.md:$1" ;; esac; }
block() {  # <[file:]name>: prints the block (and counts it as run, unless in a subshell)
    local name
    name=$(qualified "$1")
    ran+=("$name")
    scripts/readme-block.sh "${name#*:}" "${name%%:*}"
}
run() {  # <block>...: the blocks as one shell script, which must succeed
    local script="" name
    for name in "$@"; do
        ran+=("$(qualified "$name")")
        script+=$(block "$name")$'\n'
    done
    echo "== README: $*"
    bash -euo pipefail -c "$script"
}
not_run() {  # <file:name>...: blocks left out here, with the reason printed
    ran+=("$@")
}
# The C# blocks where Mono is installed and the tree builds the assembly
# (its cache says so: a tree configured again without it keeps the old
# file, which its install leaves out).
have_mono=
if command -v mcs >/dev/null && command -v mono >/dev/null && [ -f build/linux/lib/TilloroEx.Net.dll ] &&
        grep -qx 'TILLORO_BUILD_DOTNET:BOOL=ON' build/linux/CMakeCache.txt; then
    have_mono=1; fi

# The pictures the virtual printer draws, one per job.
mkdir -p /tmp/receipts
pictures() { find /tmp/receipts -name '*.png' | sort; }
reference=
seen=0
new=()
new_receipts() {  # <what> [count]: count (1) new pictures, in new
    local count=${2:-1}
    for _ in $(seq 100); do
        [ "$(pictures | wc -l)" -ge $((seen + count)) ] && break
        sleep 0.1
    done
    mapfile -t new < <(pictures | tail -n +$((seen + 1)))
    if [ ${#new[@]} -ne "$count" ]; then
        echo "$1: the virtual printer drew ${#new[@]} new receipts, not $count" >&2; return 1; fi
    seen=$((seen + count))
}
same_receipt() {  # <what> [count]: count (1) new pictures, each equal to the first receipt's
    local picture
    new_receipts "$@"
    for picture in "${new[@]}"; do
        [ -n "$reference" ] || { reference=$picture; continue; }
        cmp "$reference" "$picture" || { echo "$1 printed another receipt than first.c" >&2; return 1; }
    done
}

not_run README.md:quick-start   # the fresh stage runs it, in a fresh Debian root

block first-c >first.c
run first-c-run
same_receipt "first.c"

block first-cpp >first.cpp
run first-cpp-run
same_receipt "first.cpp"

block first-python >first.py
run first-python-run
same_receipt "first.py"
if [ -n "$have_mono" ]; then
    block first-csharp >First.cs
    run first-csharp-run
    same_receipt "First.cs"
else
    echo "== README: first-csharp left out: no Mono, or a tree built without TilloroEx.Net.dll"
    not_run README.md:first-csharp README.md:first-csharp-run
fi

# The spool: the shop's use (a piece of a program, with the receipt's bytes
# and n) in a program of its own, then the command.
{
    printf '#include <stdio.h>\n#include <TilloroReceipt.h>\n#include <TilloroSpool.h>\n\n'
    printf 'int main(void) {\n'
    printf '    TlReceipt* r = TlReceiptCreate("80mm");\n'
    printf '    TlReceiptLine(r, "a spooled receipt");\n'
    printf '    TlReceiptCut(r, 1, 3);\n'
    printf '    size_t n; const char* bytes = TlReceiptBytes(r, &n);\n'
    block spool-c
    printf '    TlSpool* check = TlSpoolOpen("/tmp/till1", NULL, TL_DELIVERY_AT_MOST_ONCE);\n'
    printf '    int state = TlSpoolState(check, id);\n'
    printf '    TlSpoolClose(check);\n'
    printf '    TlReceiptFree(r);\n'
    printf '    if (state != TL_JOB_PRINTED) fprintf(stderr, "job %%s is in state %%d, not printed\\n", id, state);\n'
    printf '    return state == TL_JOB_PRINTED ? 0 : 1;\n}\n'
} >till.c
echo "== README: spool-c"
cc -Wall -Wextra -Werror till.c -Iinclude -Lbuild/linux/lib -lTilloroEx -lTilloroReceipt \
    -Wl,-rpath,"$PWD/build/linux/lib" -o till
./till
new_receipts "the spool's C"
printf 'receipt bytes\n' >receipt.bin
PATH=$source/build/linux/bin:$PATH run tilloro-spool >/tmp/spool.out
cat /tmp/spool.out
grep -E ' printed( |$)' /tmp/spool.out >/dev/null || { echo "tilloro spool list shows no printed job" >&2; exit 1; }
new_receipts "tilloro spool add"

rm -f first
run docs/packaging.md:first-pkg-config
same_receipt "first.c through pkg-config"

mkdir -p /tmp/first-cmake
{ printf 'cmake_minimum_required(VERSION 3.16)\nproject(first C)\n'; block docs/packaging.md:first-cmake; } \
    >/tmp/first-cmake/CMakeLists.txt
cp first.c /tmp/first-cmake/
echo "== README: docs/packaging.md:first-cmake"
cmake -S /tmp/first-cmake -B /tmp/first-cmake/build -G Ninja -DCMAKE_PREFIX_PATH=/opt/tilloroex >/dev/null
cmake --build /tmp/first-cmake/build >/dev/null
/tmp/first-cmake/build/first
same_receipt "first.c through find_package"

installed=(docs/packaging.md:installed)
if [ -n "$have_mono" ]; then installed+=(docs/packaging.md:installed-csharp)
else not_run docs/packaging.md:installed-csharp; fi
# The installed examples, never the checkout's.
if block docs/packaging.md:installed | grep -E '(^|[[:space:]=])examples/'; then
    echo "the installed-prefix block runs the checkout's examples" >&2; exit 1; fi
run "${installed[@]}"
same_receipt "the installed examples (${installed[*]})" $((${#installed[@]} + 1))

printf 'TilloroEx\tREADME\n' >receipt.txt
printf '^TILLORO CAFÉ\n{{item}} | {{price}}\n---\n=\n' >order.receipt
printf '{"item": "Espresso", "price": "2.40"}\n' >order.json
PATH=$source/build/linux/bin:$PATH run tilloro

# Every marked block was run (or left out above, with its reason).
for document in "${documents[@]}"; do
    while read -r name; do
        case " ${ran[*]} " in *" $document:$name "*) ;; *)
            echo "$document's block \"$name\" is not run by this test" >&2; exit 1 ;; esac
    done < <(markers "$document")
done
echo "every command and program of the README (and docs/packaging.md) ran as written"
