#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and runs
# each for FUZZ_SECONDS (default 60), up to FUZZ_JOBS of them at once (default
# RTU_JOBS, else one per core). The clang is the first on PATH with libFuzzer's
# runtime: `clang`, else the newest `clang-N`. libFuzzer's own output goes to
# build-fuzz/fuzz-logs/NAME.log; this
# prints one line per target:
#   fuzz: NAME: RUNS runs (RATE/s), coverage COV, features FT, corpus N: ok|FAILED
# and at the end "fuzz: P passed, F failed". Fails on any finding, and when the build
# listed no target: a stage that ran nothing has checked nothing.
# `scripts/fuzz.sh build` builds the targets only; `scripts/fuzz.sh run` runs the ones
# built before, without building. FUZZ_BUILD_DIR (default build-fuzz, under the
# checkout) is the build directory.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 2
secs=${FUZZ_SECONDS:-60}
mode=${1:-all}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
[[ $dir == /* ]] || dir=$root/$dir
logs="$dir/fuzz-logs"
max_jobs=${FUZZ_JOBS:-${RTU_JOBS:-$(nproc)}}
[ "$max_jobs" -ge 1 ] || max_jobs=1

# A clang that can build fuzzers: its libFuzzer runtime beside it (Debian ships that
# apart, in libclang-rt-N-dev).
find_clang() {
    local c
    for c in clang $(compgen -c clang- | grep -E '^clang-[0-9]+$' | sort -t- -k2,2nr -u); do
        command -v "$c" >/dev/null && command -v "${c/clang/clang++}" >/dev/null || continue
        compgen -G "$("$c" -print-resource-dir 2>/dev/null)/lib/*/libclang_rt.fuzzer*.a" >/dev/null || continue
        echo "$c"
        return 0
    done
    return 1
}
mkdir -p "$logs"
if [ "$mode" != run ]; then
    cc=$(find_clang) || { echo "fuzz: no clang with libFuzzer's runtime on PATH (scripts/setup-deps.sh installs one)"; exit 1; }
    echo "fuzz: building the targets with $cc (log: $dir/fuzz-build.log)"
    if ! { CC=$cc CXX=${cc/clang/clang++} cmake -S . -B "$dir" -DRTU_FUZZ=ON -DRTU_SANITIZE="address;undefined" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
            cmake --build "$dir" -j "${RTU_JOBS:-$(nproc)}" --target rtu_fuzzers; } >"$dir/fuzz-build.log" 2>&1; then
        tail -n 30 "$dir/fuzz-build.log"
        echo "fuzz: build FAILED"
        exit 1
    fi
    grep -h "^nmea_seeds:" "$dir/fuzz-build.log" | sed 's/^/fuzz: /'
fi
[ "$mode" != build ] || exit 0

# One target: its libFuzzer output to its log, its exit status as the job's.
run_target() {  # name exe seeds...
    local name=$1 exe=$2
    shift 2
    local corpus="$dir/corpus/$name"  # absolute: the fuzzer runs from inside $dir
    mkdir -p "$corpus"
    (cd "$dir" && "$exe" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$name-" "$corpus" "$@") \
        >"$logs/$name.log" 2>&1
}

# "RUNS runs (RATE/s), coverage COV, features FT, corpus N" from a target's log.
describe() {
    local log=$1 runs rate last
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -n 1)
    printf '%s runs (%s/s), coverage %s, features %s, corpus %s' "${runs:-?}" "${rate:-?}" \
        "$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")" "$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")" \
        "$(sed -nE 's|.* corp: ([0-9]+/[^ ]+).*|\1|p' <<<"$last")"
}

names=()
pids=()
while read -r name exe seeds; do
    [ -n "$name" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do wait -n || true; done
    # shellcheck disable=SC2086
    run_target "$name" "$exe" $seeds &
    names+=("$name")
    pids+=($!)
done < <(cat "$dir"/fuzzers/*.txt 2>/dev/null)
if [ "${#names[@]}" -eq 0 ]; then
    echo "fuzz: no targets: the build listed none in $dir/fuzzers/, so nothing was fuzzed"
    exit 1
fi
echo "fuzz: ${#names[@]} targets for ${secs}s each, $max_jobs at a time (logs: $logs/)"

passed=0
failed=0
first_failed=""
for i in "${!names[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        result=ok
        passed=$((passed + 1))
    else
        result="FAILED (see $logs/$name.log)"
        failed=$((failed + 1))
        [ -n "$first_failed" ] || first_failed=$name
    fi
    echo "fuzz: $name: $(describe "$logs/$name.log"): $result"
done
if [ -n "$first_failed" ]; then
    # The first failure's report: from libFuzzer's or the sanitizer's first error line
    # (the log's end when there is none).
    log="$logs/$first_failed.log"
    at=$(grep -nE '^==[0-9]+==|^ERROR: |Deadly signal|^SUMMARY: ' "$log" | head -n 1 | cut -d: -f1)
    echo "--- $first_failed: $log (first lines of the failure) ---"
    if [ -n "$at" ]; then sed -n "${at},$((at + 29))p" "$log"; else tail -n 30 "$log"; fi
    echo "--- end of $first_failed's failure shown ---"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
