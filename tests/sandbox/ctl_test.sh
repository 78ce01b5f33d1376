#!/usr/bin/env bash
# Which board scripts/board-ctl.sh acts on, and its status's position line, with the
# stand-in service on boards of one build directory:
#   - without RTU_APP_DIR: the default directory's board when it runs, else the one
#     board of the build that runs from another directory (said on standard error,
#     also for a board started with a relative RTU_APP_DIR), else, with several, none:
#     their directories named, status 2; a run killed outright is not counted, and
#     its note goes at the next run's;
#   - the level that config/config.ini sets, read as the service reads it (a table
#     of config files);
#   - the position: the last one of the records (the console's, or the log file's
#     when the service writes only there); none there, "none published yet" when the
#     service logs at trace, else why there is none, with the level.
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
    local name=$1 dir=$2 records
    shift 2
    (cd "$work" && exec env RTU_APP_DIR="$dir" "$@" "$root/scripts/run-board.sh" >"$work/$name.console" 2>&1) &
    runners[$name]=$!
    records=$work/$name.console
    [[ " $* " != *" STANDIN_TARGET=file "* ]] || records=$work/${dir#"$work/"}/log/rtubase.log
    wait_until 90 grep -q "steps done" "$records" 2>/dev/null || {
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

echo "--- the level of config/config.ini, as the service reads it (at ${SECONDS} s)"
. "$root/scripts/service-config.sh"
mkdir -p "$work/levels"
while IFS='|' read -r config level; do
    printf "$config" >"$work/levels/config.ini"
    got=$(service_log_level "$work/levels/config.ini")
    [ "$got" = "$level" ] || fail "config $config: level $got, expected $level"
done <<'CASES'
[Log]\nLevel=trace\nTarget=file\n|trace
[Log]\nTarget=file\nLevel=info\n|info
[Log]\nLevel=debug\n|debug
[Log]\nLevel=Debug\n|debug
[Log]\nLevel=WARN\n|warn
[Log]\nLevel=warning\n|info
[Log]\nLevel=\n|info
[Log]\nTarget=file\n|trace
[Other]\nLevel=info\n|trace
[log]\nLevel=info\n|trace
[Log]\nlevel=info\n|trace
[Log]\nLevel=info\nLevel=trace\n|trace
[Log]\nLevel=trace\nLevel=info\n|info
[Log]\nLevel=debug\n[Other]\nLevel=trace\n|debug
[Log]\nLevel=trace\n[Other]\n[Log]\nLevel=error\n|error
[Log]\n  Level = error \r\n|error
[Log]\nLevel=error ; was trace\n|error
[Log]\nLevel=error;trace\n|info
[Log] ; the logger\nLevel=error\n|error
[Log] the logger\nLevel=error\n|trace
[Log\nLevel=error\n|trace
\357\273\277[Log]\nLevel=error\n|error
CASES
rm "$work/levels/config.ini"
[ "$(service_log_level "$work/levels/config.ini")" = trace ] || fail "no config file: not trace"
mkfifo "$work/levels/config.ini"
got=$(timeout 10 bash -c '. "$1/scripts/service-config.sh"; service_log_level "$2"' _ "$root" "$work/levels/config.ini")
[ "$got" = trace ] || fail "a FIFO for the config file: level [$got], expected trace (not read)"

echo "--- which board: one from another directory (at ${SECONDS} s)"
# Its records go to its log file alone; the board's own lines to its console.
start_board a "$work/a" STANDIN_TARGET=file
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

echo "--- the position line, records on the console (at ${SECONDS} s)"
position() { sed -n 's/^position    //p' <<<"$out"; }
trace_none="none published yet"
why_none() { echo "none in the records: positions are logged at trace, the level is $1"; }
status
[ "$(position)" = "$trace_none" ] || fail "console, no config file: position $(position)"
mkdir -p "$default/config"
printf '[Log]\nLevel=info\n' >"$default/config/config.ini"
status
[ "$(position)" = "$(why_none info)" ] || fail "console, Level=info: position $(position)"

echo "--- which board: runs that ended (at ${SECONDS} s)"
stop_board c
killed=${runners[b]}
stop_board b KILL
status
[ "$rc" -eq 0 ] && [ "$(service_pid)" = "$(pid_of "$work/a")" ] ||
    fail "after a clean stop and a killed run: status $rc: $out $err"
[ "$err" = "board-ctl: no board runs from $default; acting on the one that runs from $work/a" ] ||
    fail "after a clean stop and a killed run, board-ctl said: $err"

echo "--- the position line, records in the log file alone (at ${SECONDS} s)"
grep -q "PID: $(pid_of "$work/a")\]" "$work/a.console" && fail "the file-only stand-in wrote records to the console"
mkdir -p "$work/a/config"
# The level read from config/config.ini, below trace and at it.
for config in '[Log]\nTarget=file\nLevel=info\n|info' '[Log]\nLevel=debug\n|debug' '[Log]\nLevel=trace\nTarget=file\n|trace'; do
    printf "${config%|*}" >"$work/a/config/config.ini"
    status RTU_APP_DIR="$work/a"
    level=${config#*|}
    if [ "$level" = trace ]; then want=$trace_none; else want=$(why_none "$level"); fi
    [ "$(position)" = "$want" ] || fail "config ${config%|*}: position [$(position)], expected [$want]"
done
rm "$work/a/config/config.ini"
status RTU_APP_DIR="$work/a"
[ "$(position)" = "$trace_none" ] || fail "file, no config file: position $(position)"

# A published position in the log file, as the service logs it at trace (through the
# driver's log writer): shown, also when config/config.ini names another level by now.
fix="[Air530Z] 已定位: lat=47.661980, lon=-122.326392, HDOP=0.9, Sats=15/15, DeltaMeters=0.0m, IsWeakPos=0"
printf '[%(%Y-%m-%d %H:%M:%S)T, PID: %d] [trace] (driverlog.cpp:49): (from air530z:120): %s\n' -1 "$(pid_of "$work/a")" \
    "$fix" >>"$work/a/log/rtubase.log"
stamp=$(tail -n 1 "$work/a/log/rtubase.log" | cut -c13-20)
for config in '' '[Log]\nLevel=info\n'; do
    printf "$config" >"$work/a/config/config.ini"
    status RTU_APP_DIR="$work/a"
    [ "$(position)" = "${fix#*已定位: } (at $stamp)" ] || fail "config [$config], a position in the log: $(position)"
done

stop_board a
# The runs that stopped took their notes with them; the one killed outright left its
# own, which the next run's note replaces.
[ "$(ls -A "$work/build/boards")" = "$killed" ] || fail "notes after the runs: $(ls -A "$work/build/boards")"
. "$root/scripts/board-session.sh"
board_session_register "$work/build" "$work/e" $$
[ "$(ls -A "$work/build/boards")" = $$ ] || fail "notes after a new one: $(ls -A "$work/build/boards")"

finish
