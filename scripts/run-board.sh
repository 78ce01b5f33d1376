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
# The console shows the service's records without the per-sentence NMEA and AT
# traffic (RTU_BOARD_VERBOSE=1 shows everything), the position at most every 10 s,
# and "[board]" lines for what happens on the board (power lines, camera, USB
# memory, the time the service would set). scripts/board-ctl.sh acts on the board
# from a second terminal.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RTU_BUILD_DIR:-$root/build}
app=${RTU_APP_DIR:-$build/app}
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

    # One "[board]" line per change of what the board shows; nothing when idle.
    watch_board() {
        local modem= cam= camstate= usbfs= v line
        exec 3<"$SANDBOX_DATE_LOG" 4<"$SANDBOX_DIR/board-ctl.log"
        while :; do
            v=; read -r v </sys/class/gpio/gpio116/value 2>/dev/null || true
            if [ -n "$v" ] && [ "$v" != "$modem" ]; then
                [ -z "$modem" ] || { [ "$v" = 1 ] && echo "[board] modem power line high: the module is off" ||
                    echo "[board] modem power line low: the module boots"; }
                modem=$v
            fi
            v=; read -r v </sys/class/gpio/gpio22/value 2>/dev/null || true
            if [ -n "$v" ] && [ "$v" != "$cam" ]; then
                [ -z "$cam" ] || { [ "$v" = 1 ] && echo "[board] camera switched on (GPIO 22)" ||
                    echo "[board] camera switched off (GPIO 22)"; }
                cam=$v
            fi
            v=; read -r v <"$BOARD_CAMERA_STATE" 2>/dev/null || true
            if [ -n "$v" ] && [ "$v" != "$camstate" ]; then
                [ "$v" = up ] && echo "[board] camera answers at $BOARD_CAMERA_ADDR" ||
                    { [ -z "$camstate" ] || echo "[board] camera does not answer"; }
                camstate=$v
            fi
            v=; read -r v <"$BOARD_USBFS_FILE" 2>/dev/null || true
            if [ "$v" != "$usbfs" ]; then
                [ -z "$usbfs" ] || echo "[board] usbfs_memory_mb: $usbfs -> $v"
                usbfs=$v
            fi
            while read -r -u 3 line; do
                case " $line " in *" -s "*) echo "[board] date $line (the fake date: this machine's clock stays)" ;; esac
            done
            while read -r -u 4 line; do echo "[board] $line"; done
            sleep 0.25
        done
    }
    watch_board &
    watcher=$!

    # Whole records: a record starts with its "[date time, PID: n]" head; the ack
    # records of the AT channel span several lines.
    show() {
        if [ "${RTU_BOARD_VERBOSE:-0}" = 1 ]; then
            cat
            return
        fi
        awk '
            /^\[[0-9-]+ [0-9:]+, PID: [0-9]+\]/ {
                keep = !/received a frame\(|send a cmd\(|received a cmd ack\(/
                if (keep && /已定位:/) {
                    split(substr($2, 1, 8), hms, ":")
                    t = hms[1] * 3600 + hms[2] * 60 + hms[3]
                    keep = (t - lastpos >= 10 || t < lastpos)
                    if (keep) lastpos = t
                }
            }
            keep && NF { print; fflush() }
        '
    }
    rc=0
    "$app/rtubase" "$@" 2>&1 | env --ignore-signal=INT,TERM,HUP bash -c "$(declare -f show); show" || rc=${PIPESTATUS[0]}
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    rm -f "$session/scratch"
    exit "$rc"
fi

export RTU_BUILD_DIR="$build" RTU_APP_DIR="$app"  # the same for the part inside
mkdir -p "$app" "$session"
ln -sf "$build/rtubase" "$app/rtubase"
export FAKE_MODEM_BIN="$build/tests/fakes/fake-modem"
export NMEA_FEEDER_BIN="$build/tests/fakes/nmea-feeder"
export FAKE_INET_BIN="$build/tests/fakes/fake-inet"
# A standing receiver of the Air530Z's chip family, with a fix throughout.
capture="$root/../shared/testdata/nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea"
if [ -z "${BOARD_GNSS_SCENARIO:-}${BOARD_GNSS_CAPTURE:-}" ] && [ -r "$capture" ]; then
    export BOARD_GNSS_CAPTURE="$capture" BOARD_GNSS_LOOP=1
fi
# board-ctl.sh finds the board through this process (sandbox-run, once exec'd).
echo $$ >"$session/sandbox.pid"
echo "rtubase: running in $app on the simulated board; Ctrl-C stops it;" \
    "scripts/board-ctl.sh acts on the board" >&2
SANDBOX_CWD="$app" exec "$root/tests/sandbox/sandbox-run" --overlay /etc --overlay /var \
    --board dev --board gpio --board inet --board ps --board lan --board cell --board modem --board gnss \
    --board camera --board usbfs \
    -- "$root/scripts/run-board.sh" --inside "$@"
