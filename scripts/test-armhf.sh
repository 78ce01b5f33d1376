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
jobs=$(nproc)

for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    command -v "$tool" >/dev/null || { echo "armhf: $tool missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

# The plain build's optimisation without debug information, which costs more compile
# time than anything else here and is not needed to run the suites.
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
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
#   sandbox_stop_test: tests the simulated board's runner (scripts/run-board.sh and
#   sandbox-run, shell on the build machine), not the board's code; the native stage
#   runs it.
exclude='^datalink_board_test(\.usb0)?$|^sandbox_stop_test$'
[ -z "${RTU_ARMHF_EXCLUDE:-}" ] || exclude="$exclude|$RTU_ARMHF_EXCLUDE"
echo "armhf: left out under emulation: /$exclude/"
excluded=$( (cd "$dir" && ctest -N -R "$exclude") | sed -nE 's/^Total Tests: ([0-9]+)/\1/p')

log="$dir/ctest-summary.log"
set +e
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -E "$exclude") >"$log" 2>&1
rc=$?
set -e
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|FAILED|\*\*\*' "$log" | grep -vE ' Passed ' || true

# "NN% tests passed, F tests failed out of T"; skipped entries are listed apart.
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"${line:-out of 0}")
failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"${line:- 0 tests failed out of}")
skipped=$(grep -cE '\*\*\*Skipped|Not Run' "$log" || true)
echo "armhf: $((total - failed - skipped)) passed, $failed failed, $((skipped + excluded)) skipped"
[ -n "$line" ] || rc=1
exit "$rc"
