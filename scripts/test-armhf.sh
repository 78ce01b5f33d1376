#!/usr/bin/env bash
# The board's build: cross-compiles the service and the test suites for 32-bit ARMv7
# (cmake/toolchain-armhf.cmake) and runs the suites under qemu-arm, in parallel and
# without sanitizers. Closes with "armhf: N passed, M failed, K skipped" (ctest
# entries) and fails when any failed.
#   scripts/test-armhf.sh             configure, build, test (build-armhf/)
#   RTU_ARMHF_EXCLUDE=REGEX ...       leave out these ctest entries too
#   RTU_ARMHF_BUILD_DIR=DIR ...       another build directory
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
dir=${RTU_ARMHF_BUILD_DIR:-build-armhf}
jobs=${RTU_JOBS:-$(nproc)}
# The tests mostly wait: on a small machine ctest still runs four at once.
test_jobs=${RTU_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}

for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    command -v "$tool" >/dev/null || { echo "armhf: $tool missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

# The plain build's optimisation without debug information, which costs more compile
# time than anything else here and is not needed to run the suites.
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRTU_UNITY_TESTS=ON -DRTU_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    --no-warn-unused-cli >/dev/null
if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    grep -E 'error|Error' "$dir/build.log" | head -n 40 >&2
    echo "armhf: build failed (see $dir/build.log)" >&2
    exit 1
fi
grep -E 'warning:' "$dir/build.log" || true

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
arm-linux-gnueabihf-strip -o "$stripped" "$dir/rtubase"
echo "armhf: rtubase $(stat -c %s "$stripped") bytes stripped"

# Left out under emulation, each with its reason (counted as skipped):
#   datalink_board_test, datalink_board_test.usb0: hung (until the ctest time-out)
#   in 3 of 6 parallel runs under qemu-user, each time where a watchdog thread starts
#   a new DHCP client while the test's other threads run; never alone, never natively.
#   sandbox_stop_test, sandbox_runner_test, service_board_ctl: test the simulated
#   board's runner and controls (scripts/run-board.sh, board-ctl.sh and sandbox-run,
#   shell on the build machine, which runs the service natively), not the board's
#   code; the native stages run them.
exclude='^datalink_board_test(\.usb0)?$|^sandbox_(stop|runner)_test$|^service_board_ctl$'
[ -z "${RTU_ARMHF_EXCLUDE:-}" ] || exclude="$exclude|$RTU_ARMHF_EXCLUDE"
echo "armhf: left out under emulation: /$exclude/"
excluded=$( (cd "$dir" && ctest -N -R "$exclude") | sed -nE 's/^Total Tests: ([0-9]+)/\1/p')

log="$dir/ctest-summary.log"
board_log="$dir/ctest-board.log"
set +e
# The whole service's scenarios (label "board", in tests/service) mostly wait on the
# board's and the product's timers: they run all at once beside the other tests, from
# their own folder (scripts/test.sh does the same).
board_pid=
if [ -f "$dir/tests/service/CTestTestfile.cmake" ]; then
    (cd "$dir/tests/service" && ctest --output-on-failure -j "${RTU_BOARD_JOBS:-16}" --timeout 600 -L board \
        -E "$exclude") >"$board_log" 2>&1 &
    board_pid=$!
fi
(cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 -E "$exclude" -LE board) >"$log" 2>&1
rc=$?
if [ -n "$board_pid" ]; then
    wait "$board_pid" || rc=1
    cat "$board_log" >>"$log"
fi
set -e
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|FAILED|\*\*\*' "$log" | grep -vE ' Passed ' || true

# "NN% tests passed, F tests failed out of T" per ctest run; skipped entries are
# listed apart.
total=0 failed=0 runs=0
while read -r line; do
    total=$((total + $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")))
    runs=$((runs + 1))
done < <(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
skipped=$(grep -cE '\*\*\*Skipped|Not Run' "$log" || true)
echo "armhf: $((total - failed - skipped)) passed, $failed failed, $((skipped + excluded)) skipped"
[ "$runs" -ge 1 ] || rc=1
exit "$rc"
