#!/usr/bin/env bash
# Acts on the simulated board that scripts/run-board.sh runs (as root, from a second
# terminal): enters the board's namespaces and calls its pieces' functions. The board
# is the one of RTU_APP_DIR (and RTU_BUILD_DIR), as run-board.sh was given them;
# without RTU_APP_DIR, the default directory's or, when none runs there, the one
# board of the same build that runs from another (with several, it names them).
#
#   scripts/board-ctl.sh cable-out | cable-in      pull / plug the wired cable (eth0)
#   scripts/board-ctl.sh kill-dhcp                 kill the running DHCP client
#   scripts/board-ctl.sh inet-cut | inet-restore   the internet unreachable / back
#   scripts/board-ctl.sh camera-off | camera-on    the camera stops / starts answering
#   scripts/board-ctl.sh status                    the service and the board at a glance
#   scripts/board-ctl.sh measure [SECONDS]         the service's CPU (% of one core,
#                                                  whole and per thread) and memory
#   scripts/board-ctl.sh shell                     a shell on the board
#   scripts/board-ctl.sh functions                 every board_ function of the
#                                                  running board, by piece
#   scripts/board-ctl.sh board_FUNCTION [ARGS...]  a function of the board's pieces
#                                                  (tests/sandbox/board.d/README.md),
#                                                  announced on the console too; these:
#     board_lan_unplug | board_lan_plug            the wired host's cable end
#     board_lan_dhcp_stop | board_lan_dhcp_start   its DHCP server (no lease / leases)
#     board_cell_unplug | board_cell_plug          the cellular host's, likewise
#     board_cell_dhcp_stop | board_cell_dhcp_start
#     board_inet_cut | board_inet_restore          the internet
#     board_inet_dns ok|silent|empty               what the DNS server answers
#     board_inet_http 200|301|404|500|silent|close what the web host answers
#     board_inet_ntp ADDR|default WORDS...         an NTP server's answers: stratum=N
#                                                  leap=N delay=S offset=S refid=TEXT
#                                                  silent zero forge-originate
#                                                  forge-source
#     board_camera_dead | board_camera_alive       the camera answers no more / again
#     board_camera_boot_ms N                       its boot time after power on
#     board_usbfs_set TEXT | board_usbfs_refuse | board_usbfs_accept | board_usbfs_absent
#                                                  the USB memory file
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/board-session.sh"
. "$root/scripts/service-config.sh"
build=$(board_session_abs "${RTU_BUILD_DIR:-$root/build}")
# The run's application directory, as run-board.sh chose it (RTU_BUILD_DIR, RTU_APP_DIR).
app=$(board_session_abs "${RTU_APP_DIR:-$build/app}")

# The comment at the head of this file.
usage() { sed -n '2,/^[^#]/{/^[^#]/d;s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}" >&2; exit 2; }
[ $# -gt 0 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "board-ctl: needs root (it enters the board's namespaces)" >&2; exit 2; }

gone() { echo "board-ctl: no board running (start scripts/run-board.sh)" >&2; exit 1; }

# Not told which: a person who started the board with another RTU_APP_DIR and acts on
# it from a second terminal, where that variable is not set.
if [ -z "${RTU_APP_DIR:-}" ] && ! board_session_runner "$app.board" >/dev/null; then
    running=$(board_session_running "$build")
    case $(grep -c . <<<"$running" || true) in
        0) ;;
        1)
            echo "board-ctl: no board runs from $app; acting on the one that runs from $running" >&2
            app=$running ;;
        *)
            echo "board-ctl: no board runs from $app, and these run; choose one with RTU_APP_DIR:" >&2
            sed 's/^/  RTU_APP_DIR=/' <<<"$running" >&2
            exit 2 ;;
    esac
fi
session="$app.board"

# The board's pid 1 (as this machine numbers it): below run-board's sandbox-run, the
# first process in another PID namespace.
find_board() {
    local pid queue next ns
    pid=$(board_session_runner "$session") || return 1
    queue=$pid
    while [ -n "$queue" ]; do
        next=
        for pid in $queue; do
            ns=$(readlink "/proc/$pid/ns/pid" 2>/dev/null) || continue
            if [ "$ns" != "$(readlink /proc/self/ns/pid)" ]; then
                echo "$pid"
                return 0
            fi
            next+=" $(cat /proc/"$pid"/task/*/children 2>/dev/null)"
        done
        queue=$(echo $next)
    done
    return 1
}
board=$(find_board) || gone
scratch=$(cat "$session/scratch" 2>/dev/null) || { echo "board-ctl: the board is still starting" >&2; exit 1; }

# Runs a line of bash on the board, with its pieces' functions and variables. The
# line's own errors show; nsenter's, when the board has just stopped, give way to
# the plain answer, and so does this shell's note ("Terminated") on a line that the
# board's stop killed. The board's root directory too: entering its mount namespace alone
# would put a board-ctl run in a chroot (a container, a test machine's root file
# system) at the namespace's own root, where the board's files are not.
on_board() {
    local rc=0
    { nsenter --target "$board" --net --mount --pid --root -- \
        bash -c "exec 2>&3 3>&-; . \"$scratch/board.env\"; $1" || rc=$?; } 3>&2 2>/dev/null
    [ "$rc" -le 128 ] || board_ending
    [ "$rc" -eq 0 ] || [ -d "/proc/$board" ] || gone
    return "$rc"
}
# Waits while the board ends: a stopping board sends its processes SIGTERM, and
# SIGKILL 2 s later, before its pid 1 ends. A board that runs on is not waited for
# beyond that.
board_ending() {
    local i
    for i in $(seq 1 40); do
        [ -d "/proc/$board" ] || return 0
        sleep 0.1
    done
}
# What board-ctl did, for the service's terminal too.
note() { on_board "echo $(printf '%q' "$1") >>\"\$SANDBOX_DIR/board-ctl.log\""; echo "board-ctl: $1"; }
# An action on the board, announced first: the board's lines about what it causes
# come after it on the console.
act() {  # what, line of bash
    note "$1"
    on_board "$2" || { note "$1: FAILED"; return 1; }
}

# On the board: the service's CPU over SECONDS (whole process, ended threads included,
# and per thread, from /proc/PID/task/*/stat), the bytes each thread read then (from
# .../io), and its memory. Args: app dir, seconds.
# Threads of one name are told apart by what they do: the main thread, the signal
# watcher (waiting for a signal), and the serial ports' receiving threads (the only
# ones at a real-time priority), which belong to the ports by the order these were
# opened: the GNSS receiver's at start, before the modem's, which a re-activation
# opens anew.
measure_service() {
    local app=$1 secs=$2 pid hz
    pid=$(cat "$app/status/rtubase.lock") || return 1
    hz=$(getconf CLK_TCK)
    # One line per thread, "TID NAME TICKS BYTES_READ", and "all - TICKS -" for the
    # process.
    snap() {
        local t line name key value
        for t in /proc/"$pid"/task/* /proc/"$pid"; do
            { read -r line <"$t/stat"; } 2>/dev/null || continue
            name=${line#*(}
            name=${name%%)*}
            set -- ${line##*) }  # field 3 (state) onwards: utime is ${12}, stime ${13}
            if [ "$t" = "/proc/$pid" ]; then echo "all - $((${12} + ${13})) -"; continue; fi
            value=0
            while read -r key value; do [ "$key" = rchar: ] && break; done 2>/dev/null <"$t/io" || true
            echo "${t##*/} $name $((${12} + ${13})) ${value:-0}"
        done
    }
    # One line per thread, "TID ROLE".
    roles() {
        local t tid line name wchan receivers=() ports=() gnss modem f i
        gnss=$(readlink -f /dev/ttymxc6 2>/dev/null) || true
        modem=$(readlink -f /dev/ttyUSB0 2>/dev/null) || true
        for f in /proc/"$pid"/fd/*; do
            case "$(readlink "$f" 2>/dev/null)" in
                "$gnss") ports=(/dev/ttymxc6 "${ports[@]}") ;;
                "$modem" | /dev/ttyUSB0) ports+=(/dev/ttyUSB0) ;;
            esac
        done
        for t in /proc/"$pid"/task/*; do
            tid=${t##*/}
            { read -r line <"$t/stat"; } 2>/dev/null || continue
            name=${line#*(}
            name=${name%%)*}
            set -- ${line##*) }  # field 3 onwards: start time is ${20}, policy ${39}
            wchan=$(cat "$t/wchan" 2>/dev/null) || true
            if [ "$tid" = "$pid" ]; then echo "$tid main"
            elif [ "${39:-0}" != 0 ]; then receivers+=("${20} $tid")
            elif [[ "$wchan" == do_sigtimedwait* ]]; then echo "$tid signal watcher"
            else echo "$tid -"; fi
        done
        i=0
        while read -r _ tid; do
            [ -n "$tid" ] || continue
            echo "$tid receives ${ports[$i]:-from a serial port}"
            i=$((i + 1))
        done < <(printf '%s\n' "${receivers[@]}" | sort -n -k1,1 -k2,2)
    }
    snap >"$SANDBOX_DIR/cpu.0"
    sleep "$secs"
    snap >"$SANDBOX_DIR/cpu.1"
    roles >"$SANDBOX_DIR/cpu.roles"
    awk -v hz="$hz" -v secs="$secs" -v pid="$pid" '
        FILENAME == ARGV[1] { role[$1] = substr($0, length($1) + 2); next }
        FILENAME == ARGV[2] { t0[$1] = $3; r0[$1] = $4; next }
        {
            pct = ($3 - t0[$1]) * 100 / hz / secs
            what = ($1 in role) && role[$1] != "-" ? $2 " (" role[$1] ")" : $2
            if ($1 == "all") all = pct
            else if ($1 in t0) printf "  thread %-7s %-34s %6.2f %%  %8d bytes read\n", $1, what, pct, $4 - r0[$1]
            else printf "  thread %-7s %-34s (started during the window)\n", $1, what
        }
        END { printf "rtubase (pid %s on the board): %.2f %% of one core over %d s\n", pid, all, secs }
    ' "$SANDBOX_DIR/cpu.roles" "$SANDBOX_DIR/cpu.0" "$SANDBOX_DIR/cpu.1"
    grep -E "^(VmRSS|VmHWM|RssAnon|RssFile|Threads):" "/proc/$pid/status"
}

# On the board: the state at a glance, from the service's records (the console's copy
# in $SANDBOX_DIR/records and its log file, those of its present process only) and
# from what the board shows. Args: app dir.
board_status() {
    local app=$1 pid start up now records
    # The IPv4 addresses of link IF.
    address() { ip -4 -o addr show dev "$1" 2>/dev/null | awk '{ print $4 }' | paste -sd ' '; }
    # Links as the board names them: "IF (what it is) STATE ADDRESS".
    link() {
        local state addr
        state=$(cat "/sys/class/net/$1/operstate" 2>/dev/null) || { echo "$1 ($2) absent"; return; }
        addr=$(address "$1")
        echo "$1 ($2) $state${addr:+ $addr}"
    }
    # Whether host HOST's end of link IF is up: the board's cables and the internet.
    peer_up() { board_in_peer "$1" ip -o link show dev "$2" 2>/dev/null | grep -q '[<,]UP[,>]'; }

    if ! pid=$(cat "$app/status/rtubase.lock" 2>/dev/null) || [ ! -d "/proc/$pid" ]; then
        echo "service     not running (no lock file with a live pid in $app/status)"
    else
        # Its start in clock ticks since boot, against the time since boot to 10 ms
        # (/proc/uptime): the boot time that /proc/stat gives is cut to the second,
        # which put the start up to 2 s early, before the service's first record.
        # Not the board's date: that is the recording fake.
        start=$(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$pid/stat")
        now=${EPOCHREALTIME/,/.}
        up=$(awk -v start="$start" -v hz="$(getconf CLK_TCK)" -v now="$now" \
            '{ printf "%.0f\n", int(now - $1 + start / hz) }' /proc/uptime)
        now=${now%.*}
        printf 'service     pid %s on the board, up since %(%Y-%m-%d %H:%M:%S)T (%d min %d s)\n' \
            "$pid" "$up" $(((now - up) / 60)) $(((now - up) % 60))
    fi
    # The console's copy, or the log file when the records go there alone.
    records=$SANDBOX_DIR/records
    grep -qF ", PID: ${pid:-0}]" "$records" 2>/dev/null || records=$app/log/rtubase.log
    [ -r "$records" ] || records=/dev/null
    awk -v pid="${pid:-0}" -v position="$SANDBOX_DIR/position" -v cellif="$BOARD_CELL_IF" \
        -v level="$(service_log_level "$app/config/config.ini")" \
        -v wired="$(address eth0)" -v cellular="$(address "$BOARD_CELL_IF")" \
        -v dateset="$(grep -E '(^| )-s ' "$SANDBOX_DATE_LOG" 2>/dev/null | tail -n 1)" '
        # The time of a record, seconds since 1970, and as the record shows it.
        function when(line,  t) { t = substr(line, 2, 19); gsub(/[-:]/, " ", t); return mktime(t) }
        function clock(line) { return substr(line, 13, 8) }
        function rest(line, after) { return substr(line, index(line, after) + length(after)) }
        !/^\[[0-9-]+ [0-9:]+, PID: [0-9]+\]/ || index($0, ", PID: " pid "]") == 0 { next }
        /\] 联网类型: / {
            ok = /DNS OK=true/ && /PING OK=true/ && /TCP OK=true/
            if (cycles == 0 || ok != online) { online = ok; since = $0; sinceNR = NR }
            cycles++
            cycle = $0
        }
        /\] ✅ 有线网络已连接/ { uplink = "eth0 (wired) " wired; opened = $0; openedNR = NR }
        /\] ✅ 蜂窝网络已连接/ {
            maker = rest($0, "已连接(")
            sub(/\)$/, "", maker)
            uplink = cellif " (cellular, " maker ") " cellular
            opened = $0
            openedNR = NR
        }
        /\] 当前无可用网络接口/ { uplink = "none (neither wired nor cellular could be opened)"; opened = $0; openedNR = NR }
        /\] 网络长时间的断开/ { reactivated = $0; reactivatedNR = NR }
        /\] NTP时间已同步/ { synced = $0 }
        /\] 同步NTP时间时有错误发生/ { ntperr = $0 }
        /\] 模块IMEI: / {
            if (match($0, /\[(Air720U|EC200U)\]/)) model = substr($0, RSTART + 1, RLENGTH - 2)
            imei = rest($0, "模块IMEI: ")
        }
        /\] 模块RSSI: / { rssi = rest($0, "模块RSSI: ") + 0 }
        /\] SIM卡状态: / { sim = rest($0, "SIM卡状态: ") }
        /\] SIM卡ICCID: / { iccid = rest($0, "SIM卡ICCID: ") }
        /\] \[Camera\] / { camera = rest($0, "[Camera] ") " (at " clock($0) ")" }
        # In the log file; the console copy leaves them to the position file.
        /\[Air530Z\] 已定位: / { fix = $0 }
        /\] 程序退出/ { stopping = 1 }
        END {
            if (uplink == "") print "uplink      none opened yet"
            else printf "uplink      %s, opened at %s\n", uplink, clock(opened)
            if (cycles == 0) print "online      no probe cycle yet"
            else {
                printf "online      %s since %s (%d probe cycles; the last at %s:%s)\n", online ? "yes" : "NO, offline",
                    clock(since), cycles, clock(cycle), rest(cycle, "检测结果:")
                # Offline, the count to the modem re-activation starts at the first
                # failed cycle and again when a re-activation has opened the network.
                if (!online && reactivatedNR > sinceNR && openedNR < reactivatedNR)
                    printf "            the modem is being re-activated (since %s)\n", clock(reactivated)
                else if (!online) {
                    base = reactivatedNR > sinceNR ? when(opened) : when(since)
                    printf "            60 s offline at %s: the modem is re-activated at the end of the cycle then\n",
                        strftime("%H:%M:%S", base + 60)
                }
            }
            if (reactivated != "") printf "            the last modem re-activation began at %s\n", clock(reactivated)
            if (synced != "") printf "clock       synchronised at %s (the board saw: date %s)", clock(synced), dateset
            else printf "clock       not synchronised yet"
            if (ntperr != "" && (synced == "" || when(ntperr) >= when(synced)))
                printf "; the last attempt failed at %s: %s", clock(ntperr), rest(ntperr, "同步NTP时间时有错误发生: ")
            print ""
            if ((getline pos < position) > 0) fix = pos
            if (fix != "") printf "position    %s (at %s)\n", rest(fix, "已定位: "), clock(fix)
            else if (level != "trace")
                printf "position    none in the records: positions are logged at trace, the level is %s\n", level
            else print "position    none published yet"
            if (model == "") print "modem       not found yet"
            else {
                printf "modem       %s, IMEI %s, SIM %s, ICCID %s, signal: CSQ %d", model, imei,
                    sim == "true" ? "ready" : sim, iccid, rssi
                if (rssi >= 0 && rssi <= 31) printf " (about %d dBm)", -113 + 2 * rssi
                print ""
            }
            if (camera != "") printf "camera      the service: %s\n", camera
            if (stopping) print "            the service is shutting down"
        }
    ' "$records"
    printf 'modem power GPIO 116 = %s (%s)\n' "$(cat /sys/class/gpio/gpio116/value 2>/dev/null)" \
        "$([ "$(cat /sys/class/gpio/gpio116/value 2>/dev/null)" = 1 ] && echo "high: the module is off" || echo "low: on")"
    printf 'camera      %s; %s at %s; power GPIO 22 = %s\n' "$(link eth1 camera)" \
        "$([ "$(cat "$BOARD_CAMERA_STATE" 2>/dev/null)" = up ] && echo "answers" || echo "does not answer")" \
        "$BOARD_CAMERA_ADDR" "$(cat /sys/class/gpio/gpio22/value 2>/dev/null)"
    printf 'USB memory  usbfs_memory_mb = %s\n' "$(cat "$BOARD_USBFS_FILE" 2>/dev/null || echo absent)"
    printf 'links       %s; %s\n' "$(link eth0 wired)" "$(link "$BOARD_CELL_IF" cellular)"
    printf 'board       wired cable %s; internet %s; camera %s\n' \
        "$(peer_up lan board0 && echo in || echo OUT)" \
        "$(peer_up inet lan0 && echo reachable || echo CUT)" \
        "$([ -e "$BOARD_CAMERA_DEAD_FLAG" ] && echo "off (answers no more)" || echo "follows its power")"
}

case "$1" in
    cable-out) act "wired cable pulled" board_lan_unplug ;;
    cable-in) act "wired cable plugged in" board_lan_plug ;;
    kill-dhcp)
        # The client of the link in use: its pid file in the service's status directory.
        on_board 'for f in "'"$app"'/status"/udhcpc.*.pid; do
                      p=$(cat "$f" 2>/dev/null) && kill -0 "$p" 2>/dev/null && kill "$p" && echo "${f##*/}: $p"
                  done' | while read -r what; do note "DHCP client killed ($what)"; done ;;
    inet-cut) act "internet cut" board_inet_cut ;;
    inet-restore) act "internet back" board_inet_restore ;;
    camera-off) act "camera off (it answers no more)" board_camera_dead ;;
    camera-on) act "camera on again (it answers when powered)" board_camera_alive ;;
    status) on_board "$(declare -f service_log_level board_status); board_status $(printf '%q' "$app")" ;;
    measure)
        secs=${2:-60}
        [[ "$secs" =~ ^[0-9]+$ ]] && [ "$secs" -gt 0 ] || usage
        on_board "$(declare -f measure_service); measure_service $(printf '%q' "$app") $secs" ;;
    shell) on_board "exec bash --rcfile \"$scratch/board.env\" -i" ;;
    functions)
        # The running board's, each with the piece that defines it (the runner's own
        # helpers, such as board_says, are not the board's).
        on_board 'declare -F' | sed -n 's/^declare -fx* \(board_[a-z0-9_]*\)$/\1/p' | sort | while read -r f; do
            piece=$(grep -l "^$f()" "$root"/tests/sandbox/board.d/*.sh | head -n 1) || continue
            piece=${piece##*/}
            printf '%-24s (%s)\n' "$f" "${piece%.sh}"
        done ;;
    board_*) act "$*" "$(printf '%q ' "$@")" ;;
    *) usage ;;
esac
