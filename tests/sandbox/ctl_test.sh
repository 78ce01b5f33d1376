#!/usr/bin/env bash
# Which board scripts/board-ctl.sh acts on, with the stand-in service on boards of one
# build directory:
#   - without RTU_APP_DIR: the default directory's board when it runs, else the one
#     board of the build that runs from another directory (said on standard error,
#     also for a board started with a relative RTU_APP_DIR), else, with several, none:
#     their directories named, status 2; a run killed outright is not counted, and
#     its note goes at the next run's.
#
#   ctl_test.sh BUILD_DIR     (as root; BUILD_DIR holds the board's fakes)
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/runner-test-lib.sh" ctl_test "${1:-}"

standin_build "$work/build"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp" RTU_BUILD_DIR="$work/build" STANDIN_LOG="$work/standin.log" STANDIN_GAPS=""
unset RTU_APP_DIR
default="$work/build/app"

# Boards by name: the runner's pid and the console's file.
declare -A runners
# Starts a board from application directory DIR (as given, from $work) and waits for
# the stand-in's last record.
start_board() {  # name dir [VAR=VALUE...]
    local name=$1 dir=$2
    shift 2
    (cd "$work" && exec env RTU_APP_DIR="$dir" "$@" "$root/scripts/run-board.sh" >"$work/$name.console" 2>&1) &
    runners[$name]=$!
    wait_until 90 grep -q "steps done" "$work/$name.console" || {
        fail "board $name did not come up: $(cat "$work/$name.console")"
        finish
    }
}
stop_board() {  # name [signal]
    kill -s "${2:-TERM}" "${runners[$1]}"
    wait "${runners[$1]}"
    unset "runners[$1]"
}
_ctl_test_cleanup() {
    local r
    for r in "${runners[@]}"; do kill -s KILL "$r" 2>/dev/null; done
    _runner_test_cleanup
}
trap _ctl_test_cleanup EXIT
# board-ctl.sh status from /, its standard output, standard error and status apart.
status() {  # [VAR=VALUE...]
    (cd / && env "$@" "$root/scripts/board-ctl.sh" status >"$work/out" 2>"$work/err")
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
service_pid() { sed -nE 's/^service     pid ([0-9]+) on the board,.*/\1/p' <<<"$out"; }
pid_of() { cat "$1/status/rtubase.lock"; }

echo "--- which board: one from another directory (at ${SECONDS} s)"
start_board a "$work/a"
status
[ "$rc" -eq 0 ] || fail "one board elsewhere: board-ctl ended with $rc: $err"
[ "$(service_pid)" = "$(pid_of "$work/a")" ] || fail "one board elsewhere: not its status: $out"
[ "$err" = "board-ctl: no board runs from $default; acting on the one that runs from $work/a" ] ||
    fail "one board elsewhere: board-ctl said: $err"
# An action goes to that board: announced on its console.
(cd / && "$root/scripts/board-ctl.sh" board_camera_boot_ms 1500 >/dev/null 2>&1) ||
    fail "board-ctl board_camera_boot_ms on the board elsewhere failed"
wait_until 10 grep -qE '^\[board [0-9:.]+\] board_camera_boot_ms 1500$' "$work/a.console" ||
    fail "the call was not announced on the console of the board elsewhere"

echo "--- which board: two from other directories, one given relative (at ${SECONDS} s)"
start_board b b
status
[ "$rc" -eq 2 ] || fail "two boards elsewhere: board-ctl ended with $rc"
[ -z "$out" ] || fail "two boards elsewhere: board-ctl gave a status: $out"
expected="board-ctl: no board runs from $default, and these run; choose one with RTU_APP_DIR:
  RTU_APP_DIR=$work/a
  RTU_APP_DIR=$work/b"
[ "$err" = "$expected" ] || fail "two boards elsewhere: board-ctl said: [$err], expected: [$expected]"
status RTU_APP_DIR="$work/b"
[ "$rc" -eq 0 ] && [ "$(service_pid)" = "$(pid_of "$work/b")" ] && [ -z "$err" ] ||
    fail "RTU_APP_DIR=$work/b: status $rc: $out $err"

echo "--- which board: the default directory's (at ${SECONDS} s)"
start_board c "$default"
status
[ "$rc" -eq 0 ] && [ "$(service_pid)" = "$(pid_of "$default")" ] && [ -z "$err" ] ||
    fail "a board in the default directory beside two others: status $rc: $out $err"

echo "--- which board: runs that ended (at ${SECONDS} s)"
stop_board c
killed=${runners[b]}
stop_board b KILL
status
[ "$rc" -eq 0 ] && [ "$(service_pid)" = "$(pid_of "$work/a")" ] ||
    fail "after a clean stop and a killed run: status $rc: $out $err"
[ "$err" = "board-ctl: no board runs from $default; acting on the one that runs from $work/a" ] ||
    fail "after a clean stop and a killed run, board-ctl said: $err"

stop_board a
# The runs that stopped took their notes with them; the one killed outright left its
# own, which the next run's note replaces.
[ "$(ls -A "$work/build/boards")" = "$killed" ] || fail "notes after the runs: $(ls -A "$work/build/boards")"
. "$root/scripts/board-session.sh"
board_session_register "$work/build" "$work/e" $$
[ "$(ls -A "$work/build/boards")" = $$ ] || fail "notes after a new one: $(ls -A "$work/build/boards")"

finish
