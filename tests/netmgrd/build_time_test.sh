#!/usr/bin/env bash
# The build refuses a build time that the NTP check (netmgrd/ntp.cpp) could not read:
# each text of the table through the check alone, then a configure of the whole
# project with one of them, which must stop with the reason.
#
#   build_time_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
src=$1 work=$2
failed=0

# text, then "ok" (accepted) or "refused"
cases=(
    "2026-01-28T09:45:40" ok
    "1999-12-31T23:59:59" ok
    "2026-01-01T00:00:00" ok
    "2026-01-28 09:45:40" refused
    "" refused
    "2026-01-28" refused
    "2026-1-28T09:45:40" refused
    "2026-01-28T09:45:40Z" refused
    "Jan 28 2026 09:45:40" refused
    "2026-13-01T00:00:00" refused
    "2026-00-10T00:00:00" refused
    "2026-01-00T00:00:00" refused
    "2026-01-32T00:00:00" refused
    "2026-01-28T24:00:00" refused
    "2026-01-28T09:60:00" refused
    "2026-01-28T09:45:60" refused
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    text=${cases[i]} want=${cases[i + 1]}
    out=$(cmake -DRTU_BUILD_TIME="$text" -P "$src/cmake/build_time.cmake" 2>&1)
    status=$?
    if [ "$want" = ok ] && [ $status -ne 0 ]; then
        echo "FAIL: \"$text\" refused: $out"
        failed=1
    elif [ "$want" = refused ] && { [ $status -eq 0 ] || ! grep -qF "RTU_BUILD_TIME \"$text\" is not a time" <<<"$out"; }; then
        echo "FAIL: \"$text\" not refused with its reason (status $status): $out"
        failed=1
    fi
done

# The project's own configure takes the check.
rm -rf "$work"
out=$(cmake -S "$src" -B "$work" -DRTU_BUILD_TIME="2026-01-28 09:45:40" 2>&1)
status=$?
rm -rf "$work"
if [ $status -eq 0 ] || ! grep -qF 'RTU_BUILD_TIME "2026-01-28 09:45:40" is not a time' <<<"$out"; then
    echo "FAIL: the project configured with an unreadable build time (status $status):"
    echo "$out" | tail -n 20
    failed=1
fi

[ $failed -eq 0 ] && echo "build time check: ${#cases[@]} cases and the project's configure as expected"
exit $failed
