#!/usr/bin/env bash
# Sets up this machine (installs the Debian packages that are missing),
# builds TilloroEx for Linux and for 32- and 64-bit Windows, and runs every suite:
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
#            $TILLORO_FUZZ_SECONDS per target, default 20)
#   release  the Linux libraries and tools with every feature, compiled in
#            Release (-O3, warnings as errors); windows, windows64 and
#            minimal build and test in Release themselves
# Usage: scripts/run-all-tests.sh [stage...]   (default: all of them)
# Build trees go to $TILLORO_BUILD_ROOT (default: <checkout>/build).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${TILLORO_BUILD_ROOT:-$root/build}
jobs=${TILLORO_JOBS:-$(nproc)}  # TILLORO_JOBS: fewer parallel jobs on a shared machine
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(linux windows windows64 packages asan tsan minimal fuzz release)

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
          libudev-dev libumockdev-dev umockdev libusb-1.0-0-dev
          g++-mingw-w64-i686 wine wine32:i386 python3 clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine64 llvm mono-mcs mono-runtime dpkg-dev unzip file
          libpng-dev libqrencode-dev libzint-dev console-setup-linux zbar-tools libbenchmark-dev
          libcups2-dev cups-daemon cups
          lintian
          xfonts-unifont libzxing-dev
          nlohmann-json3-dev help2man
          libjpeg62-turbo-dev
          libharfbuzz-dev libfribidi-dev libfreetype-dev libunistring-dev fonts-noto-core fonts-noto-cjk
          tesseract-ocr tesseract-ocr-jpn tesseract-ocr-chi-sim tesseract-ocr-chi-tra tesseract-ocr-kor
          tesseract-ocr-tha tesseract-ocr-vie tesseract-ocr-ara tesseract-ocr-heb tesseract-ocr-hin
          tesseract-ocr-ell tesseract-ocr-rus)

. "$root/scripts/install-packages.sh"

configure_and_build() {  # <dir> [cmake args...]  (a -DCMAKE_BUILD_TYPE given wins)
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # <dir> [ctest args...]
    local dir=$1; shift
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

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
# tree and keeps a Wine server running between the tests.
windows_tree() {  # <dir> <toolchain file> [build type]
    local dir=$1
    configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$2" ${3:+-DCMAKE_BUILD_TYPE=$3}
    . "$root/scripts/wine-env.sh" "$dir"
    wineserver --persistent=30 || true
}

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
    wineserver --kill || true
}

stage_windows64() {
    windows_tree "$builds/windows64" "$root/cmake/MinGW-x86_64-toolchain.cmake" "$windows64_build_type"
    wine_ctest "$builds/windows64"
    wineserver --kill || true
}

stage_packages() {
    configure_and_build "$builds/linux"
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
        wineserver --kill || true
    done
}

stage_asan() {
    configure_and_build "$builds/asan" -DTILLORO_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$builds/asan"
}

stage_tsan() {
    configure_and_build "$builds/tsan" -DTILLORO_SANITIZE=thread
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

install_missing_packages "${packages[@]}"
timings=()
for stage in "${stages[@]}"; do
    echo "== stage: $stage"
    started=$SECONDS
    "stage_$stage"
    timings+=("$stage $((SECONDS - started))s")
done
echo "== stage times: ${timings[*]}"
echo "== all stages passed: ${stages[*]}"
