#!/usr/bin/env bash
# The service on the simulated board as a person runs it (scripts/run-board.sh), and
# what scripts/board-ctl.sh status and measure tell about it, checked against the
# console and the board: the service, the uplink and its address, online and since
# which probe cycle, the clock, the position, the modem, the camera, the USB memory
# and the board's own state; then through a cable pull, and an internet cut to the
# modem's re-activation: offline since the first failed cycle, the re-activation
# due 60 s later, and after it 60 s after the network was opened anew.
#
#   board_ctl_test.sh BUILD_DIR     (as root; BUILD_DIR holds rtubase and the fakes)
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../sandbox/runner-test-lib.sh" board_ctl_test "${1:-}"

# Ends the test at a failed wait: what follows depends on it.
give_up() {
    fail "$*"
    echo "--- console"
    cat "$console" "$console.err"
    echo "--- status"
    board_ctl status
    exit 1
}

for f in rtubase tests/fakes/fake-modem tests/fakes/nmea-feeder tests/fakes/fake-inet; do
    [ -x "$build/$f" ] || { echo "board_ctl_test.sh: no $build/$f"; exit 1; }
done
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp" RTU_BUILD_DIR="$build" RTU_APP_DIR="$work/app"
console="$work/console"
board_ctl() { "$root/scripts/board-ctl.sh" "$@" 2>&1; }
status() { board_ctl status >"$work/status"; }
# The status line of LABEL (its first word).
line() { grep -E "^$1 " "$work/status" | head -n 1; }
# Waits until the status has a line matching the regular expression.
wait_status() {  # seconds regex
    local deadline=$((SECONDS + $1))
    until status && grep -qE "$2" "$work/status"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}
# The time of day of the console's first record matching REGEX after line AFTER.
record_time() {  # regex [after]
    tail -n "+$((${2:-0} + 1))" "$console" | grep -E "$1" | head -n 1 | sed -nE 's/^\[[0-9-]+ ([0-9:]+), PID.*/\1/p'
}
# The line number of the console's last record matching REGEX (0: none).
last_line() { grep -nE "$1" "$console" | tail -n 1 | cut -d: -f1 | grep . || echo 0; }
# The time of day of the console's last record matching REGEX.
last_time() { record_time "$1" "$(($(last_line "$1") - 1))"; }
# HH:MM:SS a minute later.
plus60() { awk -v t="$1" 'BEGIN { split(t, p, ":"); s = (p[1] * 3600 + p[2] * 60 + p[3] + 60) % 86400
    printf "%02d:%02d:%02d\n", s / 3600, s % 3600 / 60, s % 60 }'; }
cycle_ok='联网类型: .*DNS OK=true, PING OK=true, TCP OK=true'
cycle_failed='联网类型: .*(DNS OK=false|PING OK=false|TCP OK=false)'
opened='✅ (有线|蜂窝)网络已连接|当前无可用网络接口'
expect() {  # what regex text
    grep -qE "$2" <<<"$3" || fail "$1: expected /$2/, got: $3"
}

"$root/scripts/run-board.sh" >"$console" 2>"$console.err" &
runner=$!
# The fake modem's answers (tests/fakes/fake_modem.cpp).
imei=866123456789012
wait_status 180 "^online +yes since" || give_up "not online"
wait_status 60 "^USB memory  usbfs_memory_mb = 200$" || give_up "the USB memory was not raised"
# A start whose wired dial hung goes cellular first and wired at the next cycle.
wait_status 120 "^uplink      eth0 " || give_up "not on the wired link"
# The first smoothed position follows the receiver's first fixes, which a slow start
# (a sanitizer's build on two cores) reaches after the wired link.
wait_status 120 "^position    lat=" || give_up "no position published"
pid=$(cat "$work/app/status/rtubase.lock")
expect service "^service     pid $pid on the board, up since [0-9-]{10} [0-9:]{8} \([0-9]+ min [0-9]+ s\)$" "$(line service)"
expect uplink "^uplink      eth0 \(wired\) 192\.168\.1\.1[0-9][0-9]/24, opened at $(last_time "$opened")$" \
    "$(line uplink)"
expect online "^online      yes since $(record_time "$cycle_ok" "$(last_line "$cycle_failed")") " "$(line online)"
expect clock "^clock       synchronised at $(last_time 'NTP时间已同步') \(the board saw: date -s [0-9-]{10} [0-9:]{8}\)$" \
    "$(line clock)"
expect position "^position    lat=-?[0-9.]+, lon=-?[0-9.]+, HDOP=.* \(at [0-9:]{8}\)$" "$(line position)"
expect modem "^modem       Air720U, IMEI $imei, SIM ready, ICCID 89860321045710123456, signal: CSQ 23 \(about -67 dBm\)$" \
    "$(line modem)"
expect camera "^camera      eth1 \(camera\) up 192\.168\.100\.123/24; answers at 192\.168\.100\.100; power GPIO 22 = 1$" \
    "$(line camera)"
expect links "^links       eth0 \(wired\) up 192\.168\.1\.[0-9]+/24; eth2 \(cellular\) down$" "$(line links)"
expect board "^board       wired cable in; internet reachable; camera follows its power$" "$(line board)"

echo "--- measure"
measured=$(board_ctl measure 3)
echo "$measured"
for role in main "signal watcher" "receives /dev/ttymxc6" "receives /dev/ttyUSB0"; do
    [ "$(grep -cF "($role)" <<<"$measured")" -eq 1 ] || fail "measure: no one thread \"$role\": $measured"
done
# The receiver streams its sentences; the modem answers a few commands every 5 s.
gnss_read=$(grep -F "(receives /dev/ttymxc6)" <<<"$measured" | sed -nE 's/.* ([0-9]+) bytes read$/\1/p')
modem_read=$(grep -F "(receives /dev/ttyUSB0)" <<<"$measured" | sed -nE 's/.* ([0-9]+) bytes read$/\1/p')
[ "${gnss_read:-0}" -gt 0 ] && [ "${gnss_read:-0}" -gt "${modem_read:-0}" ] ||
    fail "measure: the GNSS port's thread read ${gnss_read:-?} bytes, the modem's ${modem_read:-?}"
expect measure "^rtubase \(pid $pid on the board\): [0-9.]+ % of one core over 3 s$" \
    "$(grep '^rtubase' <<<"$measured")"

echo "--- cable pulled"
board_ctl cable-out
status
expect board "^board       wired cable OUT; internet reachable" "$(line board)"
wait_status 120 "^uplink      eth2 \(cellular, 合宙\) 10\.64\.0\.1[0-9][0-9]/24, opened at " || give_up "not cellular"
expect links "^links       eth0 \(wired\) [a-z]+.*; eth2 \(cellular\) up 10\.64\.0\.[0-9]+/24$" "$(line links)"
board_ctl cable-in
wait_status 120 "^uplink      eth0 \(wired\) " || give_up "not wired again"

echo "--- internet cut"
cut_at=$(wc -l <"$console")
board_ctl inet-cut
status
expect board "^board       wired cable in; internet CUT; " "$(line board)"
wait_status 60 "^online      NO, offline since " || give_up "not offline"
first_failed=$(record_time "$cycle_failed" "$cut_at")
expect online "^online      NO, offline since $first_failed " "$(line online)"
expect "re-activation due" "^ +60 s offline at $(plus60 "$first_failed"): " "$(grep -A1 '^online' "$work/status" | tail -n 1)"
# The clock stays synchronised while offline.
expect clock "^clock       synchronised at " "$(line clock)"
wait_status 180 "^ +the last modem re-activation began at " || give_up "no re-activation"
expect "re-activation" "^ +the last modem re-activation began at $(last_time "网络长时间的断开, 尝试重新激活")$" \
    "$(grep 'the last modem re-activation' "$work/status")"
# The network opened anew after the re-activation restarts the count.
wait_status 120 "^ +60 s offline at " || give_up "no count after the re-activation"
reopened=$(record_time "$opened" "$(last_line "网络长时间的断开")")
[ -n "$reopened" ] || fail "no network opened after the re-activation on the console"
expect "re-activation due again" "^ +60 s offline at $(plus60 "$reopened"): " \
    "$(grep -A1 '^online' "$work/status" | tail -n 1)"
board_ctl inet-restore
wait_status 120 "^online      yes since " || give_up "not online again"

echo "--- stopped"
kill -s TERM "$runner"
wait "$runner"
runner=
out=$(board_ctl status)
[ "$out" = "board-ctl: no board running (start scripts/run-board.sh)" ] || fail "status after the stop: $out"

finish
