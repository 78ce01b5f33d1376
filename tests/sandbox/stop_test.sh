#!/usr/bin/env bash
# The board run (scripts/run-board.sh: the service on the simulated board) stopped by
# a signal to sandbox-run's own process, as a supervisor or a person with `kill`
# would: afterwards no process of the run is left, no mount of it shows in this
# machine's mount table, the scratch directory is gone, and with SIGTERM and SIGINT
# (which the service handles) its lock file too. Then SIGKILL: everything inside
# dies with the runner, and the next run removes the scratch directory left behind.
#
#   stop_test.sh BUILD_DIR     (as root; BUILD_DIR holds rtubase and the fakes)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/runner-test-lib.sh" stop_test "${1:-}"
. "$root/scripts/board-session.sh"

# PID and every process below it, as "PID STARTTIME" lines.
tree() {
    local p c
    for p in "$@"; do
        echo "$p $(board_session_start_time "$p")"
        for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
    done
}

# The run of one case: the board started with its scratch directory under $tmp.
start_board() {  # case-name
    case_name=$1
    app="$work/$1/app"
    tmp="$work/$1/tmp"
    mkdir -p "$app" "$tmp"
    TMPDIR="$tmp" RTU_BUILD_DIR="$build" RTU_APP_DIR="$app" BOARD_GNSS_SPEED=4 \
        "$root/scripts/run-board.sh" >"$work/$1/out" 2>&1 &
    runner=$!
}

# The service has taken its lock and started (its start banner comes after it
# subscribed to the exit signals); the board's pieces were set up before it.
board_is_up() {
    [ -s "$app/status/rtubase.lock" ] && grep -q "程序开始运行" "$work/$case_name/out"
}

# Of the "PID STARTTIME" lines, the processes still running. A killed orphan's
# zombie waits for this machine's pid 1, which takes its time: it runs nothing.
leftovers() {
    local pid st stat
    while read -r pid st; do
        [ -n "$pid" ] && [ "$(board_session_start_time "$pid")" = "$st" ] || continue
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
        stat=${stat##*) }
        [ "${stat%% *}" != Z ] && echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline")"
    done <<<"$1"
}

stop_case() {  # signal
    local sig=$1 procs rc
    echo "--- SIG$sig to sandbox-run"
    start_board "$sig"
    if ! wait_until 90 board_is_up; then
        fail "SIG$sig: the board did not come up"
        cat "$work/$sig/out"
        kill -s KILL "$runner" 2>/dev/null
        return
    fi
    procs=$(tree "$runner")
    echo "$(wc -l <<<"$procs") processes in the run"
    [ "$(wc -l <<<"$procs")" -ge 5 ] || fail "SIG$sig: too few processes seen: $procs"
    local t0=$SECONDS
    kill -s "$sig" "$runner"
    wait "$runner"
    rc=$?
    echo "sandbox-run ended with status $rc after $((SECONDS - t0)) s"
    case $sig in
        TERM | INT) [ "$rc" -eq 0 ] || fail "SIG$sig: status $rc, expected the service's 0" ;;
    esac
    local left
    left=$(leftovers "$procs")
    [ -z "$left" ] || fail "SIG$sig: processes left: $left"
    grep -q "$work" /proc/self/mountinfo && fail "SIG$sig: mounts left: $(grep "$work" /proc/self/mountinfo)"
    [ -z "$(ls -A "$tmp")" ] || fail "SIG$sig: scratch left: $(ls -A "$tmp")"
    if [ "$sig" != HUP ]; then
        [ ! -e "$app/status/rtubase.lock" ] || fail "SIG$sig: lock file left"
        grep -q "Received signal" "$work/$sig/out" || fail "SIG$sig: the service did not see the signal"
    fi
}

kill_case() {
    echo "--- SIGKILL to sandbox-run"
    start_board KILL
    if ! wait_until 90 board_is_up; then
        fail "KILL: the board did not come up"
        kill -s KILL "$runner" 2>/dev/null
        return
    fi
    local procs left
    procs=$(tree "$runner")
    kill -s KILL "$runner"
    wait "$runner" 2>/dev/null
    local deadline=$((SECONDS + 10))
    while left=$(leftovers "$procs") && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    [ -z "$left" ] || fail "KILL: processes left: $left"
    # The next run in the same place removes what the killed one could not.
    [ -n "$(ls -A "$tmp")" ] || fail "KILL: expected the killed run's scratch directory"
    TMPDIR="$tmp" "$here/sandbox-run" -- true || fail "KILL: the next run failed"
    [ -z "$(ls -A "$tmp")" ] || fail "KILL: scratch left after the next run: $(ls -A "$tmp")"
}

for f in rtubase tests/fakes/fake-modem tests/fakes/nmea-feeder; do
    [ -x "$build/$f" ] || { echo "stop_test.sh: no $build/$f"; exit 1; }
done
stop_case TERM
stop_case INT
stop_case HUP
kill_case
finish
