#!/usr/bin/env bash
# Runs the built service in the foreground on the simulated board, until Ctrl-C: an
# application directory under build/app with the executable linked into it, inside
# fresh namespaces with /etc and /var overlays, /dev/ttyUSB0 answered by the fake 4G
# module (following its power line), the wired and cellular hosts leasing addresses
# with the simulated internet behind them, busybox ps, /dev/ttymxc6 replaying a real
# receiver's capture over and over (from ../shared/testdata/nmea; the simulated GNSS
# receiver when that is not there or when a BOARD_GNSS_* variable of
# tests/sandbox/board.d/gnss.sh chooses a scenario or another capture), the GigE camera
# behind eth1 on GPIO 22, the GPIO and USB memory files. Arguments go to the service.
# Ctrl-C, or SIGINT/SIGTERM/SIGHUP to this process, stops the service and tears the
# board down. RTU_BUILD_DIR (default build/) and RTU_APP_DIR (default
# RTU_BUILD_DIR/app) choose the build and the application directory.
#
# The console shows the service's records as they are written, and what it prints
# that is not a record (the answers of -h, -v and -install boot, a config file it
# cannot read), without the per-sentence NMEA and AT traffic (RTU_BOARD_VERBOSE=1
# shows everything), the position at most every 10 s, and "[board HH:MM:SS.mmm]"
# lines for what happens on the board (power lines, camera, USB memory, the time the
# service would set, what board-ctl.sh did), stamped when the board saw it.
# scripts/board-ctl.sh acts on the board from a second terminal. One board per
# application directory: a second run while one runs is refused. Each run is noted
# in RTU_BUILD_DIR/boards, where board-ctl.sh finds a board of another RTU_APP_DIR.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/board-session.sh"
# Absolute: the part inside the sandbox runs in the application directory.
build=$(board_session_abs "${RTU_BUILD_DIR:-$root/build}")
app=$(board_session_abs "${RTU_APP_DIR:-$build/app}")
# What board-ctl.sh needs to find this run.
session="$app.board"

if [ "${1:-}" = --inside ]; then
    shift
    # Inside the sandbox: what board-ctl.sh needs, the board's watcher, the service.
    # The stop signals reach this whole process group: the service shuts down on
    # them, this shell waits for it and passes its status on, the filter shows its
    # last records.
    trap : INT TERM HUP
    { export -p; declare -f; } >"$SANDBOX_DIR/board.env"
    echo "$SANDBOX_DIR" >"$session/scratch"
    : >"$SANDBOX_DIR/board-ctl.log"

    # A "[board HH:MM:SS.mmm]" line, stamped now (the service's records carry their
    # own time, to the second).
    board_says() {
        local now=$EPOCHREALTIME
        printf '[board %(%H:%M:%S)T.%s] %s\n' "${now%[.,]*}" "${now: -6:3}" "$1"
    }
    # One "[board]" line per change of what the board shows; nothing when idle. It
    # looks every 50 ms (about 1 % of a core here), pausing with a timed read of a
    # FIFO that never gets data: bash does that itself, where a sleep program would
    # cost more than the looks.
    watch_board() {
        local modem= cam= camstate= usbfs= v line tick
        mkfifo "$SANDBOX_DIR/board.tick"
        exec {tick}<>"$SANDBOX_DIR/board.tick" 3<"$SANDBOX_DATE_LOG" 4<"$SANDBOX_DIR/board-ctl.log"
        while :; do
            # What board-ctl.sh did first: it announces an action before it acts.
            while read -r -u 4 line; do board_says "$line"; done
            v=; read -r v 2>/dev/null </sys/class/gpio/gpio116/value || true
            if [ -n "$v" ] && [ "$v" != "$modem" ]; then
                [ -z "$modem" ] || { [ "$v" = 1 ] && board_says "modem power line high: the module is off" ||
                    board_says "modem power line low: the module boots"; }
                modem=$v
            fi
            v=; read -r v 2>/dev/null </sys/class/gpio/gpio22/value || true
            if [ -n "$v" ] && [ "$v" != "$cam" ]; then
                [ -z "$cam" ] || { [ "$v" = 1 ] && board_says "camera switched on (GPIO 22)" ||
                    board_says "camera switched off (GPIO 22)"; }
                cam=$v
            fi
            v=; read -r v 2>/dev/null <"$BOARD_CAMERA_STATE" || true
            if [ -n "$v" ] && [ "$v" != "$camstate" ]; then
                [ "$v" = up ] && board_says "camera answers at $BOARD_CAMERA_ADDR" ||
                    { [ -z "$camstate" ] || board_says "camera does not answer"; }
                camstate=$v
            fi
            v=; read -r v 2>/dev/null <"$BOARD_USBFS_FILE" || true
            if [ "$v" != "$usbfs" ]; then
                [ -z "$usbfs" ] || board_says "usbfs_memory_mb: $usbfs -> $v"
                usbfs=$v
            fi
            while read -r -u 3 line; do
                case " $line " in *" -s "*) board_says "date $line (the fake date: this machine's clock stays)" ;; esac
            done
            read -r -t 0.05 -u "$tick" _ || true
        done
    }

    # Whole records: a record starts with its "[date time, PID: n]" head; the ack
    # records of the AT channel span several lines. Besides the console, the records
    # other than the traffic go to $SANDBOX_DIR/records and the last position to
    # $SANDBOX_DIR/position, for board-ctl.sh status.
    show() {
        local awk=(awk)
        # mawk, Debian's awk, reads a pipe until its buffer is full before it looks at
        # a line: records and the board's lines would reach the console seconds late.
        # Interactive, it takes each line as it comes.
        if awk -W version 2>/dev/null | grep -q '^mawk'; then awk=(awk -W interactive); fi
        "${awk[@]}" -v verbose="${RTU_BOARD_VERBOSE:-0}" -v records="$SANDBOX_DIR/records" \
            -v position="$SANDBOX_DIR/position" -v ready="$SANDBOX_DIR/console.ready" '
            # What the service prints before its first record is not a record: the
            # answers of -h, -v and -install boot, a config/config.ini it could not
            # read. It is shown, as the lines that follow a shown record are.
            BEGIN { printf "" > ready; close(ready); shown = 1 }
            # Lines of the board itself: always shown, never a record.
            /^\[board [0-9:.]+\] / { print; fflush(); next }
            /^\[[0-9-]+ [0-9:]+, PID: [0-9]+\]/ {
                traffic = /received a frame\(|send a cmd\(|received a cmd ack\(/
                fix = /已定位:/
                shown = !traffic
                if (fix) {
                    print > position
                    close(position)
                    split(substr($2, 1, 8), hms, ":")
                    t = hms[1] * 3600 + hms[2] * 60 + hms[3]
                    shown = (t - lastpos >= 10 || t < lastpos)
                    if (shown) lastpos = t
                }
            }
            verbose == 1 { print; fflush() }
            !NF { next }
            !traffic && !fix { print > records; fflush(records) }
            shown && verbose != 1 { print; fflush() }
        '
    }
    rc=0
    # The board's lines go into the filter through the same pipe as the service's
    # output: a line about a change comes after every record the service wrote before
    # it made that change, whenever the filter gets its turn on a loaded machine. The
    # service starts once the filter reads: its first records would otherwise wait for
    # the filter's start. Its status is the pipe's first.
    {
        trap : INT TERM HUP
        watch_board &
        watcher=$!
        for _ in $(seq 1 250); do [ -e "$SANDBOX_DIR/console.ready" ] && break; sleep 0.02; done
        status=0
        "$app/rtubase" "$@" || status=$?
        kill "$watcher" 2>/dev/null || true
        wait "$watcher" 2>/dev/null || true
        exit "$status"
    } 2>&1 | env --ignore-signal=INT,TERM,HUP bash -c "$(declare -f show); show" || rc=${PIPESTATUS[0]}
    # This run's traces go with it (they are its own while the run still runs).
    if [ "$(cat "$session/sandbox.pid" 2>/dev/null)" = "${RTU_BOARD_RUN:-}" ]; then
        rm -f "$session/scratch" "$session/sandbox.pid"
    fi
    run=${RTU_BOARD_RUN:-}
    [ -z "$run" ] || rm -f "$build/boards/${run%% *}"
    exit "$rc"
fi

# One board per application directory: a second would share the first's status
# directory (its service would find the lock taken) and take over what board-ctl.sh
# finds the first by. Looked at and claimed under a lock on the session directory,
# so that of two started at once one goes ahead; nothing of a running board is
# touched.
mkdir -p "$session"
exec {claim}<"$session"
flock -w 10 "$claim" || { echo "run-board: $session is locked; is another run-board.sh starting?" >&2; exit 1; }
! board_session_refuse "$session" "$app" run-board || exit 1
# This process becomes sandbox-run: the same pid and start time.
export RTU_BOARD_RUN="$$ $(board_session_start_time $$)"
echo "$RTU_BOARD_RUN" >"$session/sandbox.pid"
rm -f "$session/scratch"  # of a run killed outright
board_session_register "$build" "$app" $$
exec {claim}<&-

export RTU_BUILD_DIR="$build" RTU_APP_DIR="$app"  # the same for the part inside
mkdir -p "$app"
ln -sf "$build/rtubase" "$app/rtubase"
export FAKE_MODEM_BIN="$build/tests/fakes/fake-modem"
export NMEA_FEEDER_BIN="$build/tests/fakes/nmea-feeder"
export FAKE_INET_BIN="$build/tests/fakes/fake-inet"
# A standing receiver of the Air530Z's chip family, with a fix throughout.
capture="$root/../shared/testdata/nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea"
if [ -z "${BOARD_GNSS_SCENARIO:-}${BOARD_GNSS_CAPTURE:-}" ] && [ -r "$capture" ]; then
    export BOARD_GNSS_CAPTURE="$capture" BOARD_GNSS_LOOP=1
fi
echo "rtubase: running in $app on the simulated board; Ctrl-C stops it;" \
    "scripts/board-ctl.sh acts on the board" >&2
SANDBOX_CWD="$app" exec "$root/tests/sandbox/sandbox-run" --overlay /etc --overlay /var \
    --board dev --board gpio --board inet --board ps --board lan --board cell --board modem --board gnss \
    --board camera --board usbfs \
    -- "$root/scripts/run-board.sh" --inside "$@"
