#!/usr/bin/env bash
# Sets up this machine (installs the Debian packages that are missing),
# builds TilloroEx for Linux and for 32- and 64-bit Windows, and runs every suite:
#   fresh    the README's quick start (print-sample-receipt.sh, then this
#            script's linux stage) in a minimal Debian root made for it
#   linux    native build, all tests (the packaging ones install it into a
#            temporary prefix and build the examples against it)
#   windows  MinGW-w64 cross build (i686), all tests under Wine
#   windows64  the same for x86_64, under 64-bit Wine in its own prefix
#   packages the Debian packages and both Windows ZIPs (cpack in the trees
#            above, built if needed), each unpacked and checked; a consumer
#            built against each prints to a virtual printer on 127.0.0.1
#   asan     Linux build with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     Linux build with ThreadSanitizer, tests labelled "tsan"
#   minimal  the libraries alone without USB, hot-plug and queue support,
#            in Release: they must link neither libudev, libusb nor
#            libcups, and a USB open fails
#   fuzz     every libFuzzer target for a short, fixed time (fuzz/run.sh;
#            $TILLORO_FUZZ_SECONDS per target, default 20, as many at once
#            as there are jobs)
#   release  the Linux libraries and tools with every feature, compiled in
#            Release (-O3, warnings as errors); windows, windows64 and
#            minimal build and test in Release themselves
# Usage: scripts/run-all-tests.sh [stage...]   (default: all of them but linux,
#        which fresh runs; see below)
# Build trees go to $TILLORO_BUILD_ROOT (default: <checkout>/build).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${TILLORO_BUILD_ROOT:-$root/build}
jobs=${TILLORO_JOBS:-$(nproc)}  # TILLORO_JOBS: fewer parallel jobs on a shared machine
all_stages=(fresh linux windows windows64 packages asan tsan minimal fuzz release)
stages=("$@")
# The default run builds and tests the Linux tree inside the fresh root
# only (the fresh stage runs "run-all-tests.sh linux" there): a second
# native build and test run on this machine would prove nothing the fresh
# root has not (about 2.5 minutes on 2 cores; fresh takes about 3.5). The
# packages stage still builds the Linux tree it packs and runs its
# packaging tests.
[ ${#stages[@]} -gt 0 ] || stages=(fresh windows windows64 packages asan tsan minimal fuzz release)

# The Debian packages come from the lists in scripts/packages/, by stage.
# Only a package that belongs to no list yet may be added here; it is
# installed with every stage.
packages=()

. "$root/scripts/install-packages.sh"

# The lists each stage needs (scripts/packages/README.md says what each is
# for). The Linux stage needs no i386 architecture, Wine, MinGW or Mono.
stage_lists() {
    case $1 in
        linux|release|minimal) echo libraries tools linux-tests ;;  # minimal builds the receipt library
        windows|windows64) echo libraries tools linux-tests windows dotnet ;;  # the ZIPs carry TilloroEx.Net.dll
        packages)      echo libraries tools linux-tests windows packaging dotnet ;;
        asan|tsan|fuzz) echo libraries tools linux-tests sanitizers ;;
        fresh)         echo fresh ;;
        *) echo "unknown stage $1 (stages: ${all_stages[*]})" >&2; return 1 ;;
    esac
}

configure_and_build() {  # <dir> [cmake args...]  (a -DCMAKE_BUILD_TYPE given wins)
    local dir=$1; shift
    # A part left out for a missing package stops the configure, with the
    # package's name: every stage installs what it builds. The .NET
    # assembly and its tests (Mono, dotnet.txt) are built only where a
    # stage asks for them with -DTILLORO_BUILD_DOTNET=ON: the Windows trees
    # (their ZIPs carry it) and the packages stage, which runs its tests.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLORO_REQUIRE_ALL=ON \
        -DTILLORO_BUILD_DOTNET=OFF "$@"
    cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # <dir> [ctest args...]
    local dir=$1; shift
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

# The quick start on a machine with nothing installed: a minimal Debian
# root (mmdebstrap --variant=minbase, from this machine's package
# sources), the checkout cloned into it (what is committed: git clone), and
# in it, as root in a chroot with /proc, /dev and /dev/pts bound, exactly
# the two commands of the README's quick start. Both must pass and the
# sample's picture must exist. The root is kept in $builds/fresh until the
# next run (for a look inside); the mounts never outlive the stage.
fresh_mounts() {  # <root>: the mount points inside <root>, deepest first
    awk -v root="$1" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}
fresh_unmount() {  # <root>: ends what still runs in <root>, then unmounts
    local mount_point process
    for process in /proc/[0-9]*; do
        if [ "$(readlink "$process/root" 2>/dev/null)" = "$1" ]; then
            kill -KILL "${process#/proc/}" 2>/dev/null || true
        fi
    done
    while read -r mount_point; do
        [ -n "$mount_point" ] || continue
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
    done < <(fresh_mounts "$1")
    if [ -n "$(fresh_mounts "$1")" ]; then
        echo "still mounted inside $1:" $(fresh_mounts "$1") >&2
        return 1
    fi
}
stage_fresh() (
    if [ "$(id -u)" -ne 0 ]; then
        echo "the fresh stage makes a Debian root, mounts in it and chroots: run it as root" >&2
        return 1
    fi
    local fresh rootfs checkout=/root/tilloroex
    fresh=$(realpath -m "$builds/fresh")   # as /proc shows mounts and roots
    rootfs=$fresh/root
    fresh_unmount "$rootfs"
    rm -rf --one-file-system "$fresh"
    mkdir -p "$fresh"
    trap 'fresh_unmount "$rootfs"' EXIT
    trap 'exit 130' INT TERM HUP   # the EXIT trap unmounts on these too

    local sources=() f suite
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && grep -qE '^[[:space:]]*[^#[:space:]]' "$f" && sources+=("$f")
    done
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mmdebstrap --variant=minbase --mode=root --quiet "$suite" "$rootfs" "${sources[@]}"
    # The hosts file a Debian installer (or a container) writes; minbase has
    # none, and without it "localhost" is not a name.
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$rootfs/etc/hosts"
    git clone --quiet --no-hardlinks "$root" "$rootfs$checkout"

    # The root a mount point of its own, as a machine's is (the README test
    # makes mount namespaces), private so nothing mounted in it reaches
    # this machine.
    mount --bind "$rootfs" "$rootfs"
    mount --make-private "$rootfs"
    mount --bind /proc "$rootfs/proc"
    mount --bind /dev "$rootfs/dev"
    mount --bind /dev/pts "$rootfs/dev/pts"
    local quick_start
    quick_start=$("$root/scripts/readme-block.sh" quick-start "$rootfs$checkout/README.md")
    echo "== in a fresh $suite root: the README's quick start:"
    echo "$quick_start"
    chroot "$rootfs" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb TILLORO_JOBS="$jobs" ${CI:+CI="$CI"} \
        bash -euo pipefail -c "cd $checkout && $quick_start"
    local picture=$rootfs$checkout/build/sample/sample-receipt-run/job-0001.png
    if [ ! -s "$picture" ]; then
        echo "the sample's picture $picture was not drawn" >&2
        return 1
    fi
    echo "the quick start passed in a fresh root; the sample receipt: $picture"
)

stage_linux() {
    configure_and_build "$builds/linux"
    # Our driver loads libcups when a print queue is first used, and libudev
    # and libusb when a USB printer is, never at start.
    if readelf -d "$builds/linux/lib/libTilloro.so.1" | grep -E "NEEDED.*(libcups|libudev|libusb)" >/dev/null; then
        echo "libTilloro.so.1 links libcups, libudev or libusb: it must load them only when used" >&2; return 1; fi
    run_ctest "$builds/linux"
}

# A Windows build tree with its own Wine prefix (<dir>/wineprefix, set up
# by scripts/wine-env.sh on first use). Exports the Wine variables for the
# tree, keeps a Wine server running between the tests and a Windows
# process alive beside them (wine_keeper in scripts/wine-env.sh says why).
windows_tree() {  # <dir> <toolchain file> [build type]
    local dir=$1
    configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$2" ${3:+-DCMAKE_BUILD_TYPE=$3} -DTILLORO_BUILD_DOTNET=ON
    . "$root/scripts/wine-env.sh" "$dir"
    wineserver --persistent=30 || true
    wine_keeper
}

end_wine() {  # ends the keeper and every Windows process of the prefix
    wine_keeper_end
    wineserver --kill || true
}
trap 'declare -F wine_keeper_end >/dev/null && wine_keeper_end' EXIT

# Under load Wine now and then fails to start a test program at all
# ("Application could not be started, or no application associated with
# the specified file."), before any test code runs. The Windows stages
# therefore run a failed test once more; a test that fails twice fails
# the stage.
wine_ctest() {  # <dir>
    run_ctest "$1" --repeat until-pass:2
}

# Both Windows trees are built in Release, so their suites run the
# optimised code that ships (the packages stage makes the ZIPs from the
# same trees).
windows_build_type=Release
windows64_build_type=Release

stage_windows() {
    windows_tree "$builds/windows" "$root/cmake/MinGW-i686-toolchain.cmake" "$windows_build_type"
    wine_ctest "$builds/windows"
    end_wine
}

stage_windows64() {
    windows_tree "$builds/windows64" "$root/cmake/MinGW-x86_64-toolchain.cmake" "$windows64_build_type"
    wine_ctest "$builds/windows64"
    end_wine
}

stage_packages() {
    configure_and_build "$builds/linux" -DTILLORO_BUILD_DOTNET=ON
    # The stage with Mono: the .NET binding's tests, and the packaging
    # tests again before the packages are made (the C# consumers of an
    # installed tree, the README's C# blocks).
    run_ctest "$builds/linux" -R '^dotnet_binding$'
    run_ctest "$builds/linux" -L packaging
    (cd "$builds/linux" && cpack -G DEB)
    bash "$root/tests/packaging/debian_packages_test.sh" "$builds/linux" "$root"
    local bits dir
    for bits in 32 64; do
        if [ $bits = 32 ]; then
            dir=$builds/windows
            windows_tree "$dir" "$root/cmake/MinGW-i686-toolchain.cmake" "$windows_build_type"
        else
            dir=$builds/windows64
            windows_tree "$dir" "$root/cmake/MinGW-x86_64-toolchain.cmake" "$windows64_build_type"
        fi
        (cd "$dir" && cpack -G ZIP)
        bash "$root/tests/packaging/windows_zip_test.sh" "$dir/packages/TilloroEx-"*"-win$bits.zip" \
            "$builds/linux/bin/tilloro-virtual-printer" "$root"
        end_wine
    done
}

# The sanitizer trees build what their tests run: the benchmarks, which no
# test runs, are built by the fresh root's Linux tree and the Windows trees.
# They compile at -O1, as the sanitizers' documentation advises (still
# optimised, NDEBUG as shipped): AddressSanitizer with
# UndefinedBehaviorSanitizer at -O2 took a third longer to compile, most of
# the asan stage on two cores.
sanitizer_build=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG"
                 -DTILLORO_BUILD_BENCHMARKS=OFF)
stage_asan() {
    configure_and_build "$builds/asan" -DTILLORO_SANITIZE=address,undefined "${sanitizer_build[@]}"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$builds/asan"
}

stage_tsan() {
    configure_and_build "$builds/tsan" -DTILLORO_SANITIZE=thread "${sanitizer_build[@]}"
    TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
        run_ctest "$builds/tsan" -L tsan
}

stage_minimal() {
    local dir=$builds/minimal
    configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTILLORO_WITH_USB=OFF -DTILLORO_WITH_HOTPLUG=OFF \
        -DTILLORO_WITH_QUEUES=OFF -DTILLORO_BUILD_TESTS=OFF -DTILLORO_BUILD_TOOLS=OFF
    local lib
    for lib in "$dir"/lib/libTilloroEx.so.1 "$dir"/lib/libTilloro.so.1; do
        if readelf -d "$lib" | grep -E "NEEDED.*(libudev|libusb|libcups)"; then
            echo "$lib links libudev, libusb or libcups without USB, hot-plug and queue support" >&2
            return 1
        fi
    done
    python3 - "$dir/lib/libTilloro.so.1" <<'PY'
import ctypes, sys
driver = ctypes.CDLL(sys.argv[1])
assert driver.OpenUsb() == -1 and driver.OpenUsbByVidPid(0x04b8, 0x0e15) == -1
message = ctypes.create_string_buffer(256)
code = driver.GetLastErrorInfo(message, 256)
print("without USB support: OpenUsb() = -1:", code, message.value.decode())
PY
}

stage_fuzz() {
    TILLORO_BUILD_ROOT=$builds "$root/fuzz/run.sh" "${TILLORO_FUZZ_SECONDS:-20}"
}

# Compile only: the native code no other stage builds in Release.
stage_release() {
    configure_and_build "$builds/release-linux" -DCMAKE_BUILD_TYPE=Release \
        -DTILLORO_BUILD_TESTS=OFF -DTILLORO_BUILD_BENCHMARKS=OFF
}

lists=()
for stage in "${stages[@]}"; do
    declare -F "stage_$stage" >/dev/null || { echo "unknown stage $stage (stages: ${all_stages[*]})" >&2; exit 64; }
    read -ra stage_list <<<"$(stage_lists "$stage")"
    lists+=("${stage_list[@]}")
done
mapfile -t needed < <(packages_of "${lists[@]}")
install_missing_packages "${needed[@]}" "${packages[@]}"
timings=()
for stage in "${stages[@]}"; do
    echo "== stage: $stage"
    started=$SECONDS
    "stage_$stage"
    timings+=("$stage $((SECONDS - started))s")
done
echo "== stage times: ${timings[*]}"
echo "== all stages passed: ${stages[*]}"
