#!/usr/bin/env bash
# What the service prints that is not a record reaches the simulated board's console
# (scripts/run-board.sh), with the real service:
#   - the one-shot answers: `run-board.sh -v` shows both version lines, byte for
#     byte, and ends with the service's status; `-install boot` its result line (the
#     board's /etc is an overlay);
#   - a config/config.ini whose [Log] section cannot be read: its report line, before
#     the start banner, which the service still logs.
#
#   console_test.sh BUILD_DIR     (as root; BUILD_DIR holds rtubase and the fakes)
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/runner-test-lib.sh" console_test "${1:-}"

for f in rtubase tests/fakes/fake-modem tests/fakes/nmea-feeder tests/fakes/fake-inet; do
    [ -x "$build/$f" ] || { echo "console_test.sh: no $build/$f"; exit 1; }
done
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp" RTU_BUILD_DIR="$build" RTU_APP_DIR="$work/app"
unset RTU_BOARD_VERBOSE
# The console without the board's own lines.
service_lines() { grep -v '^\[board ' "$1"; }

echo "--- one-shot commands (at ${SECONDS} s)"
# The build's own values: the version of the project, the build time of its cache.
version=$(sed -nE 's/^project\(rtubase VERSION ([0-9.]+) .*/\1/p' "$root/CMakeLists.txt")
build_time=$(sed -nE 's/^RTU_BUILD_TIME:STRING=(.*)$/\1/p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ -n "$build_time" ] || fail "no version ($version) or build time ($build_time) found"
cases=(
    "-v|程序版本: $version |构建时间: $build_time|0"
    "-install boot|设置开机自启动成功|-|0"
)
for c in "${cases[@]}"; do
    IFS='|' read -r args first second want_rc <<<"$c"
    # shellcheck disable=SC2086 # the arguments are words
    timeout 300 "$root/scripts/run-board.sh" $args >"$work/oneshot" 2>"$work/oneshot.err"
    rc=$?
    [ "$rc" -eq "$want_rc" ] || fail "run-board.sh $args ended with $rc, expected $want_rc: $(cat "$work/oneshot.err")"
    expected=$first
    [ "$second" = - ] || expected=$(printf '%s\n%s' "$first" "$second")
    got=$(service_lines "$work/oneshot")
    [ "$got" = "$expected" ] || fail "run-board.sh $args showed: [$got], expected: [$expected]"
done

echo "--- a config file that cannot be read (at ${SECONDS} s)"
mkdir -p "$work/app/config"
printf '[Log]\nLevel=info\nthis line is no setting\n' >"$work/app/config/config.ini"
"$root/scripts/run-board.sh" >"$work/console" 2>"$work/console.err" &
runner=$!
report="Failed to load the \"[Log]\" section data from the \"$work/app/config/config.ini\" file: line 3: "
if wait_until 240 grep -q '程序开始运行\.\.\.' "$work/console"; then
    first=$(service_lines "$work/console" | head -n 1)
    [[ "$first" == "$report"* ]] || fail "the console's first line from the service: [$first], expected the report [$report...]"
    # The level word is still read: info, so no record carries its source line.
    grep -qE '^\[[0-9-]+ [0-9:]+, PID: [0-9]+\] \[info\]: 程序版本: ' "$work/console" ||
        fail "no start banner at info: $(service_lines "$work/console" | head -n 5)"
else
    fail "the service did not start: $(cat "$work/console" "$work/console.err")"
fi
kill -s TERM "$runner"
wait "$runner"
rc=$?
runner=
[ "$rc" -eq 0 ] || fail "the run ended with $rc after SIGTERM"

finish
