#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the sanitizer builds, then the
# fuzz targets for a bounded time. Fails when any of them fails.
#   scripts/test.sh            everything
#   scripts/test.sh quick      the plain build's tests only
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
mode=${1:-all}
passed=0
failed=0

build_and_test() {   # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    local log="$dir/ctest-summary.log"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) | tee "$log"
    local rc=${PIPESTATUS[0]}
    # "NN% tests passed, F tests failed out of T"
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$line" ]; then
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + t - f))
        failed=$((failed + f))
    fi
    return "$rc"
}

summary() { echo "$passed passed, $failed failed"; }

build_and_test build
[ "$mode" = quick ] && { summary; exit 0; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build-asan -DRTU_SANITIZE="address;undefined"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build_and_test build-tsan -DRTU_SANITIZE="thread"

if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh
fi
summary
