#!/usr/bin/env bash
# scripts/fuzz.sh run, on build directories made here: no fuzzers listed (no list, or
# empty lists) fails with "no targets"; stand-in fuzzers that end well or badly give
# their lines, the count and the status.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs fuzz.sh on build directory $1; its output in $work/out, its status in $rc.
fuzz_run() {
    FUZZ_BUILD_DIR=$1 FUZZ_SECONDS=1 FUZZ_JOBS=2 "$root/scripts/fuzz.sh" run >"$work/out" 2>&1
    rc=$?
}

expect_out() {  # case pattern
    grep -qE "$2" "$work/out" || fail "$1: no line matching '$2' in:$(printf '\n%s' "$(cat "$work/out")")"
}

# A stand-in fuzzer: libFuzzer's closing statistics, then the given status.
fake_fuzzer() {  # path status
    cat >"$1" <<SCRIPT
#!/bin/sh
echo "#2 INITED cov: 7 ft: 9 corp: 1/1b exec/s: 0 rss: 30Mb"
echo "stat::number_of_executed_units: 42"
echo "stat::average_exec_per_sec: 42"
exit $2
SCRIPT
    chmod +x "$1"
}

# No list at all, then an empty list: the stage fails and says why.
for case in no_list empty_list; do
    b="$work/$case"
    mkdir -p "$b"
    if [ "$case" = empty_list ]; then
        mkdir -p "$b/fuzzers"
        : >"$b/fuzzers/nothing.txt"
    fi
    fuzz_run "$b"
    [ "$rc" -ne 0 ] || fail "$case: status 0 with nothing fuzzed"
    expect_out "$case" '^fuzz: no targets: '
done

# Two fuzzers that end well: both lines ok, status 0.
b="$work/good"
mkdir -p "$b/fuzzers"
for name in alpha beta; do
    fake_fuzzer "$b/$name" 0
    echo "$name $b/$name" >"$b/fuzzers/$name.txt"
done
fuzz_run "$b"
[ "$rc" -eq 0 ] || fail "good: status $rc"
expect_out good '^fuzz: alpha: 42 runs \(42/s\), coverage 7, features 9, corpus 1/1b: ok$'
expect_out good '^fuzz: beta: .*: ok$'
expect_out good '^fuzz: 2 passed, 0 failed$'

# One of them finds something: its line, the count, a failed stage.
fake_fuzzer "$b/beta" 1
fuzz_run "$b"
[ "$rc" -ne 0 ] || fail "finding: status 0"
expect_out finding '^fuzz: beta: .*: FAILED'
expect_out finding '^fuzz: 1 passed, 1 failed$'

[ "$failures" -eq 0 ] || exit 1
echo "fuzz_test: all cases passed"
