#!/usr/bin/env bash
# The board runner's console and its controls (scripts/run-board.sh, board-ctl.sh),
# with a stand-in service that writes records in the service's layout and, after
# each, changes the camera's power line, which the board reports:
#   - each record reaches the console before the board's line about the change that
#     followed it, the change coming 0 to 100 ms after the record; the board's line is
#     stamped not before the change and, on a machine that is not starved, within
#     100 ms of it (the stand-in notes the moments of its record and its change);
#   - a second run-board.sh on the same application directory is refused and
#     touches nothing of the running board, which board-ctl.sh still finds;
#     setup.sh refuses it before it installs or builds;
#   - board-ctl.sh lists the pieces' functions, and a call of one is announced on
#     the console;
#   - after a clean stop no trace of the run is left, and board-ctl.sh answers
#     plainly, also when the stop comes while it acts on the board and when the
#     traces name a process that is gone or another process; a run finds such stale
#     traces and goes ahead.
#
#   runner_test.sh BUILD_DIR     (as root; BUILD_DIR holds the board's fakes)
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/runner-test-lib.sh" runner_test "${1:-}"

standin_build "$work/build"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp" RTU_BUILD_DIR="$work/build" RTU_APP_DIR="$work/app" STANDIN_LOG="$work/standin.log"
session="$work/app.board"
# Twelve records, each followed by a change at 0, 20, 50 or 100 ms.
export STANDIN_GAPS="0 0.02 0.05 0.1 0 0.02 0.05 0.1 0 0.02 0.05 0.1"
: >"$STANDIN_LOG"

start_runner() {  # output file
    "$root/scripts/run-board.sh" >"$1" 2>"$1.err" &
    runner=$!
}
board_ctl() { "$root/scripts/board-ctl.sh" "$@"; }

echo "--- the console: records and the board's lines in the order of what happened (at ${SECONDS} s)"
start_runner "$work/console"
if ! wait_until 90 grep -q "steps done" "$work/console"; then
    fail "the stand-in did not finish its steps"
    cat "$work/console" "$work/console.err"
    exit 1
fi
# A board line's stamp in seconds since 1970, from its time of day and the day of
# the change it reports.
stamp_epoch() {  # HH:MM:SS.mmm change-epoch
    local day
    day=$(date -d "$(date -d "@${2%.*}" +%F)" +%s)
    awk -v day="$day" -v hms="$1" -v change="$2" 'BEGIN {
        split(hms, p, ":")
        t = day + p[1] * 3600 + p[2] * 60 + p[3]
        if (t - change > 43200) t -= 86400  # the change just before midnight
        if (change - t > 43200) t += 86400
        printf "%.3f\n", t
    }'
}
steps=$(wc -l <"$STANDIN_LOG")
[ "$steps" -eq 12 ] || fail "the stand-in noted $steps steps, expected 12"
late=0
delays=()
while read -r step t1 t2 power; do
    [ "$power" = 1 ] && what="camera switched on (GPIO 22)" || what="camera switched off (GPIO 22)"
    rec_line=$(grep -n -E "\[info\]: step $step\$" "$work/console" | head -n 1 | cut -d: -f1)
    # The board's line about this change: the (step+1)-th about the power line.
    board=$(grep -n -F "] camera switched o" "$work/console" | sed -n "$((step + 1))p")
    board_line=${board%%:*}
    if [ -z "$rec_line" ] || [ -z "$board_line" ]; then
        fail "step $step: record line ${rec_line:-missing}, board line ${board_line:-missing}"
        continue
    fi
    [[ "$board" == *"$what" ]] || fail "step $step: expected \"$what\", got: $board"
    [ "$rec_line" -lt "$board_line" ] ||
        fail "step $step: the board's line (console line $board_line) before the record that came first (line $rec_line)"
    hms=$(sed -nE 's/^[0-9]+:\[board ([0-9:.]+)\].*/\1/p' <<<"$board")
    stamped=$(stamp_epoch "$hms" "$t2")
    # Whole milliseconds, rounded up: the stamp is cut to the millisecond.
    delay=$(awk -v s="$stamped" -v c="$t2" 'BEGIN { d = (s - c) * 1000; i = int(d); if (d > i) i++; print i }')
    delays+=("$delay")
    # Not before the change.
    [ "$delay" -ge 0 ] || fail "step $step: the board's line is stamped ${delay} ms before the change"
    [ "$delay" -le 100 ] || late=$((late + 1))
    # A descheduled shell on a loaded machine, but not the seconds of a buffered console.
    [ "$delay" -le 1000 ] || fail "step $step: the board's line came $delay ms after the change"
done <"$STANDIN_LOG"
echo "the board's lines after the changes (ms): ${delays[*]}"
# The watcher looks every 50 ms; three in four within 100 ms leave room for a loaded
# machine's scheduling, where a watcher that looked every 250 ms would pass this
# about once in a thousand runs.
[ "$late" -le $((steps / 4)) ] || fail "$late of $steps board lines more than 100 ms after their change"

echo "--- a second run on the same application directory (at ${SECONDS} s)"
first_pid=$(cat "$session/sandbox.pid")
first_scratch=$(cat "$session/scratch")
marks=$(stat -c '%n %Y %s' "$session/sandbox.pid" "$session/scratch")
link=$(readlink "$work/app/rtubase")
ls "$work/tmp" >"$work/scratch-dirs.before"
timeout 30 "$root/scripts/run-board.sh" >"$work/second" 2>&1
rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "the second run ended with status $rc, expected a refusal"
grep -q "^run-board: a board already runs from $work/app (sandbox-run pid ${first_pid%% *})" "$work/second" ||
    fail "the second run's message: $(cat "$work/second")"
[ "$(wc -l <"$work/second")" -eq 1 ] || fail "the second run said more than its refusal: $(cat "$work/second")"
[ "$(cat "$session/sandbox.pid")" = "$first_pid" ] || fail "sandbox.pid changed"
[ "$(cat "$session/scratch")" = "$first_scratch" ] || fail "the scratch pointer changed"
[ "$(stat -c '%n %Y %s' "$session/sandbox.pid" "$session/scratch")" = "$marks" ] || fail "the first run's files were written"
[ "$(readlink "$work/app/rtubase")" = "$link" ] || fail "the application's executable link changed"
ls "$work/tmp" | cmp -s - "$work/scratch-dirs.before" || fail "the second run made a sandbox: $(ls "$work/tmp")"
# setup.sh refuses it before it installs or builds anything: a copy of the scripts
# whose package step notes that it was reached.
mkdir -p "$work/setup-tree"
cp -r "$root/scripts" "$work/setup-tree/scripts"
printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$work/setup-deps.ran" >"$work/setup-tree/scripts/setup-deps.sh"
timeout 30 "$work/setup-tree/scripts/setup.sh" >"$work/setup" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "setup.sh beside the running board ended with status $rc, expected 1"
[ ! -e "$work/setup-deps.ran" ] || fail "setup.sh went on to the packages beside the running board"
grep -q "^setup: a board already runs from $work/app (sandbox-run pid ${first_pid%% *})" "$work/setup" ||
    fail "setup.sh's message: $(cat "$work/setup")"
[ "$(cat "$session/sandbox.pid")" = "$first_pid" ] || fail "sandbox.pid changed by setup.sh"
if out=$(board_ctl status 2>&1); then
    grep -q "^service     pid [0-9]* on the board, up since " <<<"$out" || fail "board-ctl status: $out"
else
    fail "board-ctl status after the refused run: $out"
fi
# The pieces' functions: listed with their piece, without the runner's own helpers;
# a call is announced on the console before it acts, like the named actions.
out=$(board_ctl functions 2>&1)
grep -qE '^board_lan_unplug +\(lan\)$' <<<"$out" && grep -qE '^board_inet_ntp +\(inet\)$' <<<"$out" ||
    fail "board-ctl functions: $out"
! grep -qE '^board_(says|session)' <<<"$out" || fail "board-ctl functions lists the runner's helpers: $out"
out=$(board_ctl board_camera_boot_ms 2000 2>&1) || fail "board-ctl board_camera_boot_ms: $out"
[ "$out" = "board-ctl: board_camera_boot_ms 2000" ] || fail "board-ctl board_camera_boot_ms said: $out"
wait_until 10 grep -qE '^\[board [0-9:.]+\] board_camera_boot_ms 2000$' "$work/console" ||
    fail "the call was not announced on the console"

echo "--- a clean stop (at ${SECONDS} s)"
# A board-ctl.sh measure under way when the board stops: the stop kills what it runs
# on the board.
board_ctl measure 60 >"$work/measure" 2>&1 &
measure=$!
wait_until 30 test -e "$first_scratch/cpu.0" || fail "board-ctl measure did not start its window"
kill -s TERM "$runner"
wait "$runner"
rc=$?
runner=
wait "$measure"
measure_rc=$?
[ "$measure_rc" -eq 1 ] || fail "board-ctl measure across the stop ended with $measure_rc"
[ "$(cat "$work/measure")" = "board-ctl: no board running (start scripts/run-board.sh)" ] ||
    fail "board-ctl measure across the stop said: $(cat "$work/measure")"
[ "$rc" -eq 0 ] || fail "the run ended with status $rc after SIGTERM"
grep -q "Received signal: terminated" "$work/console" || fail "the stand-in did not get the signal"
[ ! -e "$session/sandbox.pid" ] || fail "sandbox.pid left after a clean stop"
[ ! -e "$session/scratch" ] || fail "the scratch pointer left after a clean stop"
[ -z "$(ls -A "$work/tmp")" ] || fail "scratch left: $(ls -A "$work/tmp")"
[ -z "$(ls -A "$work/build/boards")" ] || fail "the run's note left: $(ls -A "$work/build/boards")"

# board-ctl.sh with no board: its plain answer alone, status 1, whatever the traces.
expect_no_board() {  # case
    local out rc
    out=$(board_ctl status 2>&1)
    rc=$?
    [ "$rc" -eq 1 ] || fail "$1: board-ctl status ended with $rc"
    [ "$out" = "board-ctl: no board running (start scripts/run-board.sh)" ] || fail "$1: board-ctl said: $out"
}
expect_no_board "no traces"
sleep 0 &
gone=$!
wait "$gone"
echo "$gone 12345" >"$session/sandbox.pid"
echo "$work/tmp/rtu-sandbox.gone" >"$session/scratch"
expect_no_board "traces of a process that is gone"
echo "$$ 1" >"$session/sandbox.pid"
expect_no_board "traces naming another process"

echo "--- a run over stale traces (at ${SECONDS} s)"
: >"$STANDIN_LOG"
export STANDIN_GAPS="0"
start_runner "$work/console2"
if wait_until 90 grep -q "steps done" "$work/console2"; then
    read -r pid _ <"$session/sandbox.pid"
    [ "$pid" = "$runner" ] || fail "sandbox.pid names $pid, not the new run's $runner"
    [ -d "$(cat "$session/scratch")" ] || fail "the scratch pointer is not the new run's"
else
    fail "the run over stale traces did not come up: $(cat "$work/console2" "$work/console2.err")"
fi
kill -s TERM "$runner"
wait "$runner"
runner=
[ ! -e "$session/sandbox.pid" ] || fail "sandbox.pid left after the second clean stop"

finish
