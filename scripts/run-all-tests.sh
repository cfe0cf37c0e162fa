#!/usr/bin/env bash
# Sets up this machine (installs the Debian packages that are missing),
# builds TilloroEx for Linux and for 32-bit Windows, and runs every suite:
#   linux    native build, all tests
#   windows  MinGW-w64 cross build, all tests under Wine
#   asan     Linux build with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     Linux build with ThreadSanitizer, tests labelled "tsan"
#   fuzz     every libFuzzer target for a short, fixed time (fuzz/run.sh;
#            $TILLORO_FUZZ_SECONDS per target, default 20)
# Usage: scripts/run-all-tests.sh [stage...]   (default: all five)
# Build trees go to $TILLORO_BUILD_ROOT (default: <checkout>/build).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${TILLORO_BUILD_ROOT:-$root/build}
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(linux windows asan tsan fuzz)

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
          libudev-dev libumockdev-dev umockdev libusb-1.0-0-dev
          g++-mingw-w64-i686 wine wine32:i386 python3 clang libclang-rt-14-dev
          libpng-dev libqrencode-dev libzint-dev console-setup-linux zbar-tools)

. "$root/scripts/install-packages.sh"

configure_and_build() {  # <dir> [cmake args...]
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
    run_ctest "$builds/linux"
}

stage_windows() {
    local dir=$builds/windows
    configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-i686-toolchain.cmake"
    export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1
        wineserver --wait
    fi
    # A headless Wine creates windows only with the null graphics driver.
    # Wine processes started before the setting keep the old driver, so
    # the server is stopped once the setting is stored.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver --kill || true
    wineserver --wait || true
    wineserver --persistent=30 || true
    run_ctest "$dir"
    wineserver --kill || true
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

stage_fuzz() {
    TILLORO_BUILD_ROOT=$builds "$root/fuzz/run.sh" "${TILLORO_FUZZ_SECONDS:-20}"
}

install_missing_packages "${packages[@]}"
for stage in "${stages[@]}"; do
    echo "== stage: $stage"
    "stage_$stage"
done
echo "== all stages passed: ${stages[*]}"
