#!/usr/bin/env bash
# A package missing for a part of the build: configure leaves the part out
# with a line naming the package and its list in scripts/packages/, or,
# with -DTILLORO_REQUIRE_ALL=ON, stops with that line; never a bare CMake
# error. The missing package is played by pointing its lookup elsewhere.
# Usage: prerequisites_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# <lookup arguments> | <package and list named> | <what is left out>
cases=(
    "-DTILLORO_UNIFONT_PCF=$work/none.pcf.gz|xfonts-unifont (scripts/packages/tools.txt)|the tools (tilloro, the virtual printer)"
    "-DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON|libjpeg62-turbo-dev (scripts/packages/tools.txt)|the receipt library"
    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|libgtest-dev (scripts/packages/linux-tests.txt)|the tests"
    "-DTILLORO_MCS=$work/none/mcs|mono-mcs (scripts/packages/dotnet.txt)|the .NET assembly TilloroEx.Net.dll and its tests"
)
n=0
for c in "${cases[@]}"; do
    IFS='|' read -r lookup package part <<<"$c"
    n=$((n + 1))
    echo "== $part without $package"
    cmake -S "$source" -B "$work/$n" -G Ninja "$lookup" -DTILLORO_BUILD_BENCHMARKS=OFF >"$work/$n.log" 2>&1 || {
        cat "$work/$n.log"; echo "configure failed instead of leaving $part out" >&2; exit 1; }
    grep -F -- "-- TilloroEx: $part left out: install the Debian package $package" "$work/$n.log"
    if cmake -S "$source" -B "$work/$n-required" -G Ninja "$lookup" -DTILLORO_BUILD_BENCHMARKS=OFF \
            -DTILLORO_REQUIRE_ALL=ON >"$work/$n-required.log" 2>&1; then
        echo "configure went on without $package under TILLORO_REQUIRE_ALL" >&2; exit 1
    fi
    # CMake wraps the message; the package's name stays on one line.
    tr '\n' ' ' <"$work/$n-required.log" | tr -s ' ' | grep -F "$part cannot be built: install the Debian package $package" >/dev/null \
        || { cat "$work/$n-required.log"; echo "the stop does not name $package" >&2; exit 1; }
done
# Where the receipt library is left out, so are the parts that need it.
grep -F -- "-- TilloroEx: the tools left out: they need the receipt library" "$work/2.log"
echo "each missing package was named"
