#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and runs
# each for FUZZ_SECONDS (default 60). Fails on any finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
secs=${FUZZ_SECONDS:-60}
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DRTU_FUZZ=ON -DRTU_SANITIZE="address;undefined" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target rtu_fuzzers
ls "$dir"/fuzzers/*.txt >/dev/null 2>&1 || { echo "fuzz: no targets"; exit 0; }
while read -r name exe seeds; do
    [ -n "$name" ] || continue
    corpus="$root/$dir/corpus/$name"  # absolute: the fuzzer runs from inside $dir
    mkdir -p "$corpus"
    echo "fuzz: $name for ${secs}s"
    # shellcheck disable=SC2086
    (cd "$dir" && "$exe" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$name-" "$corpus" $seeds)
done < <(cat "$dir"/fuzzers/*.txt)
echo "fuzz: clean"
