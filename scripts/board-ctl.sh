#!/usr/bin/env bash
# Acts on the simulated board that scripts/run-board.sh runs (as root, from a second
# terminal): enters the board's namespaces and calls its pieces' functions.
#
#   scripts/board-ctl.sh cable-out | cable-in      pull / plug the wired cable (eth0)
#   scripts/board-ctl.sh kill-dhcp                 kill the running DHCP client
#   scripts/board-ctl.sh inet-cut | inet-restore   the internet unreachable / back
#   scripts/board-ctl.sh camera-off | camera-on    the camera stops / starts answering
#   scripts/board-ctl.sh status                    links, addresses, power lines
#   scripts/board-ctl.sh measure [SECONDS]         the service's CPU (% of one core,
#                                                  whole and per thread) and memory
#   scripts/board-ctl.sh shell                     a shell on the board
#   scripts/board-ctl.sh board_FUNCTION [ARGS...]  any piece function (see
#                                                  tests/sandbox/board.d/README.md)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The run's application directory, as run-board.sh chose it (RTU_BUILD_DIR, RTU_APP_DIR).
app=${RTU_APP_DIR:-${RTU_BUILD_DIR:-$root/build}/app}
session="$app.board"

usage() { sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2; }
[ $# -gt 0 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "board-ctl: needs root (it enters the board's namespaces)" >&2; exit 2; }

# The board's pid 1 (as this machine numbers it): below run-board's sandbox-run, the
# first process in another PID namespace.
find_board() {
    local pid queue next
    pid=$(cat "$session/sandbox.pid" 2>/dev/null) || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q sandbox-run || return 1
    queue=$pid
    while [ -n "$queue" ]; do
        next=
        for pid in $queue; do
            if [ "$(readlink "/proc/$pid/ns/pid")" != "$(readlink /proc/self/ns/pid)" ]; then
                echo "$pid"
                return 0
            fi
            next+=" $(cat /proc/$pid/task/*/children 2>/dev/null)"
        done
        queue=$(echo $next)
    done
    return 1
}
board=$(find_board) || { echo "board-ctl: no board running (start scripts/run-board.sh)" >&2; exit 1; }
scratch=$(cat "$session/scratch" 2>/dev/null) || { echo "board-ctl: the board is still starting" >&2; exit 1; }

# Runs a line of bash on the board, with its pieces' functions and variables.
on_board() {
    nsenter --target "$board" --net --mount --pid -- \
        bash -c ". \"$scratch/board.env\"; $1"
}
# What board-ctl did, for the service's terminal too.
note() { on_board "echo $(printf '%q' "$1") >>\"\$SANDBOX_DIR/board-ctl.log\""; echo "board-ctl: $1"; }

# On the board: the service's CPU over SECONDS (whole process, ended threads included,
# and per thread, from /proc/PID/task/*/stat) and its memory. Args: app dir, seconds.
measure_service() {
    local app=$1 secs=$2 pid hz
    pid=$(cat "$app/status/rtubase.lock") || return 1
    hz=$(getconf CLK_TCK)
    # One line per thread, "TID NAME TICKS", and "all - TICKS" for the process.
    snap() {
        local t line name
        for t in /proc/"$pid"/task/* /proc/"$pid"; do
            read -r line <"$t/stat" 2>/dev/null || continue
            name=${line#*(}
            name=${name%%)*}
            set -- ${line##*) }  # field 3 (state) onwards: utime is ${12}, stime ${13}
            if [ "$t" = "/proc/$pid" ]; then echo "all - $((${12} + ${13}))"; else echo "${t##*/} $name $((${12} + ${13}))"; fi
        done
    }
    snap >"$SANDBOX_DIR/cpu.0"
    sleep "$secs"
    snap >"$SANDBOX_DIR/cpu.1"
    awk -v hz="$hz" -v secs="$secs" '
        NR == FNR { t0[$1] = $3; next }
        {
            pct = ($3 - t0[$1]) * 100 / hz / secs
            if ($1 == "all") all = pct
            else if ($1 in t0) printf "  thread %-7s %-16s %6.2f %%\n", $1, $2, pct
            else printf "  thread %-7s %-16s (started during the window)\n", $1, $2
        }
        END { printf "rtubase (pid %s on the board): %.2f %% of one core over %d s\n", pid, all, secs }
    ' pid="$pid" "$SANDBOX_DIR/cpu.0" "$SANDBOX_DIR/cpu.1"
    grep -E "^(VmRSS|VmHWM|RssAnon|RssFile|Threads):" "/proc/$pid/status"
}

case "$1" in
    cable-out) on_board board_lan_unplug && note "wired cable pulled" ;;
    cable-in) on_board board_lan_plug && note "wired cable plugged in" ;;
    kill-dhcp)
        # The client of the link in use: its pid file in the service's status directory.
        on_board 'for f in "'"$app"'/status"/udhcpc.*.pid; do
                      p=$(cat "$f" 2>/dev/null) && kill -0 "$p" 2>/dev/null && kill "$p" && echo "${f##*/}: $p"
                  done' | while read -r what; do note "DHCP client killed ($what)"; done ;;
    inet-cut) on_board board_inet_cut && note "internet cut" ;;
    inet-restore) on_board board_inet_restore && note "internet back" ;;
    camera-off) on_board board_camera_dead && note "camera off (it answers no more)" ;;
    camera-on) on_board board_camera_alive && note "camera on again (it answers when powered)" ;;
    status)
        on_board 'ip -br addr; echo "gpio116 (modem power, 1 = off): $(cat /sys/class/gpio/gpio116/value)";
                  echo "gpio22 (camera power): $(cat /sys/class/gpio/gpio22/value)";
                  echo "camera: $(cat "$BOARD_CAMERA_STATE")"; echo "usbfs_memory_mb: $(cat "$BOARD_USBFS_FILE")"' ;;
    measure)
        secs=${2:-60}
        [[ "$secs" =~ ^[0-9]+$ ]] && [ "$secs" -gt 0 ] || usage
        on_board "$(declare -f measure_service); measure_service $(printf '%q' "$app") $secs" ;;
    shell) nsenter --target "$board" --net --mount --pid -- bash --rcfile "$scratch/board.env" -i ;;
    board_*) on_board "$(printf '%q ' "$@")" ;;
    *) usage ;;
esac
