#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time, starting from
# the corpus kept in fuzz/corpus/<target>. New inputs go to a scratch
# corpus in the build tree, so a run never changes the checkout.
#
#   fuzz/run.sh [--merge] [SECONDS [TARGET...]]
#
# SECONDS per target (default 60; CI uses 20). --merge minimises what the
# run found into fuzz/corpus/<target> afterwards, to be committed. A crash
# leaves its input in the build tree's artifacts/ and makes the script fail.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TILLORO_BUILD_ROOT:-$root/build}/fuzz
merge=0
if [ "${1:-}" = "--merge" ]; then merge=1; shift; fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTILLORO_BUILD_FUZZERS=ON -DTILLORO_BUILD_TESTS=OFF -DTILLORO_BUILD_TOOLS=OFF -DTILLORO_BUILD_EXAMPLES=OFF \
    -DTILLORO_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "${TILLORO_JOBS:-$(nproc)}"

if [ ${#targets[@]} -eq 0 ]; then
    for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$build/artifacts"
# fuzz_one <target>: one fuzzer for the time given; a failure's input is
# kept in artifacts/ and the end of its log printed.
fuzz_one() {
    local target=$1 seeds=$root/fuzz/corpus/$1 found=$build/found/$1
    mkdir -p "$found"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$found" "$seeds" 2>"$build/fuzz_$target.log" || {
            tail -60 "$build/fuzz_$target.log"
            echo "fuzz_$target found a failure; its input is in $build/artifacts/" >&2
            return 1
        }
    echo "== fuzz_$target ran for ${seconds}s:" \
        $(grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/fuzz_$target.log" || true)
    if [ "$merge" = 1 ]; then
        "$build/bin/fuzz_$target" -merge=1 "$seeds" "$found" 2>/dev/null
    fi
}

# Each fuzzer is one process on one core: as many run at once as there are
# jobs ($TILLORO_JOBS, or every core), each for the full time.
parallel=${TILLORO_JOBS:-$(nproc)}
echo "== fuzzing ${targets[*]} for ${seconds}s each, $parallel at a time"
export root build seconds merge
export -f fuzz_one
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'set -euo pipefail; fuzz_one "$1"' fuzz_one {} || exit 1
echo "== fuzzing found nothing: ${targets[*]}"
