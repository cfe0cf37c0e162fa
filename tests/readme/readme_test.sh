#!/usr/bin/env bash
# Runs what README.md tells a user to run and compiles what it tells them
# to compile, as written: the blocks after each "<!-- NAME -->" marker
# (scripts/readme-block.sh), from the checkout, against the build tree in
# build/linux the README names and the virtual printer it starts on port
# 9100. Each receipt program must be confirmed and print the same receipt
# (the virtual printer draws each job: the pictures must be equal).
#
# So that the README's fixed port, /tmp/receipts, /opt/tilloroex and the
# files it writes into the checkout touch nothing of this machine, it runs
# in namespaces of its own: a network namespace with only loopback, a pid
# namespace (the virtual printer ends with the test), and a mount namespace
# where /tmp and /opt are empty and the checkout is an overlay whose writes
# are thrown away.
#
#   readme_test.sh <source dir>        (needs root, or user namespaces)
# The C# blocks run where Mono is installed (the packages stage has it).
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

block() { scripts/readme-block.sh "$1"; }
run() {  # <block>...: the blocks as one shell script, which must succeed
    local script="" name
    for name in "$@"; do script+=$(block "$name")$'\n'; done
    echo "== README: $*"
    bash -euo pipefail -c "$script"
}
have_mono=
if command -v mcs >/dev/null && command -v mono >/dev/null; then have_mono=1; fi

# The pictures the virtual printer draws, one per job.
mkdir -p /tmp/receipts
pictures() { find /tmp/receipts -name '*.png' | sort; }
reference=
seen=0
same_receipt() {  # <what> [count]: count (1) new pictures, each equal to the first receipt's
    local count=${2:-1} picture new=()
    for _ in $(seq 100); do
        [ "$(pictures | wc -l)" -ge $((seen + count)) ] && break
        sleep 0.1
    done
    mapfile -t new < <(pictures | tail -n +$((seen + 1)))
    if [ ${#new[@]} -ne "$count" ]; then
        echo "$1: the virtual printer drew ${#new[@]} new receipts, not $count" >&2; return 1; fi
    seen=$((seen + count))
    for picture in "${new[@]}"; do
        [ -n "$reference" ] || { reference=$picture; continue; }
        cmp "$reference" "$picture" || { echo "$1 printed another receipt than first.c" >&2; return 1; }
    done
}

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
    echo "== README: first-csharp left out: mono-mcs and mono-runtime are not installed"
fi

rm -f first
run first-pkg-config
same_receipt "first.c through pkg-config"

mkdir -p /tmp/first-cmake
{ printf 'cmake_minimum_required(VERSION 3.16)\nproject(first C)\n'; block first-cmake; } \
    >/tmp/first-cmake/CMakeLists.txt
cp first.c /tmp/first-cmake/
echo "== README: first-cmake"
cmake -S /tmp/first-cmake -B /tmp/first-cmake/build -G Ninja -DCMAKE_PREFIX_PATH=/opt/tilloroex >/dev/null
cmake --build /tmp/first-cmake/build >/dev/null
/tmp/first-cmake/build/first
same_receipt "first.c through find_package"

installed=(installed)
[ -z "$have_mono" ] || installed+=(installed-csharp)
# The installed examples, never the checkout's.
if block installed | grep -E '(^|[[:space:]=])examples/'; then
    echo "the installed-prefix block runs the checkout's examples" >&2; exit 1; fi
run "${installed[@]}"
same_receipt "the installed examples (${installed[*]})" $((${#installed[@]} + 1))

printf 'TilloroEx\tREADME\n' >receipt.txt
printf 'receipt bytes\n' >receipt.bin
PATH=$source/build/linux/bin:$PATH run tilloro
echo "every command and program of the README ran as written"
