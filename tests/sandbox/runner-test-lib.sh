# What the shell tests of the board runner share (sourced): a work directory that goes
# with the test, the run started in the background (`runner`, killed at the end if
# still there), failures counted, and the closing verdict.
#   . runner-test-lib.sh NAME BUILD_DIR     sets root, build, work
test_name=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${2:?usage: $1.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "/tmp/rtu-$1.XXXXXX")
failures=0
runner=
_runner_test_cleanup() {
    [ -z "$runner" ] || kill -s KILL "$runner" 2>/dev/null
    rm -rf "$work"
}
trap _runner_test_cleanup EXIT
[ "$(id -u)" -eq 0 ] || { echo "$1.sh: needs root"; exit 1; }

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

wait_until() {  # seconds command...: true once the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# A build directory DIR with a stand-in as its rtubase and the real board fakes of
# $build. The stand-in writes records in the service's layout, to its standard output
# or, with STANDIN_TARGET=file, to log/rtubase.log as the service's Target=file does.
standin_build() {  # dir
    local f
    for f in fake-modem nmea-feeder fake-inet; do
        [ -x "$build/tests/fakes/$f" ] || { echo "$test_name.sh: no $build/tests/fakes/$f"; exit 1; }
    done
    mkdir -p "$1/tests"
    ln -s "$build/tests/fakes" "$1/tests/fakes"
    cat >"$1/rtubase" <<'SERVICE'
#!/usr/bin/env bash
# For each pause of $STANDIN_GAPS (seconds): a record, the pause, the camera's power
# line turned over; "STEP RECORD_TIME CHANGE_TIME POWER" to $STANDIN_LOG, the change's
# time taken just before the write (the board may see it before the write returns).
record() { printf '[%(%Y-%m-%d %H:%M:%S)T, PID: %d] [info]: %s\n' -1 $$ "$1"; }
trap 'record "Received signal: terminated"; rm -f status/rtubase.lock; exit 0' TERM INT HUP
mkdir -p status
if [ "${STANDIN_TARGET:-}" = file ]; then
    mkdir -p log
    exec >>log/rtubase.log
fi
printf '%s' $$ >status/rtubase.lock
power=$(cat /sys/class/gpio/gpio22/value)
step=0
for gap in $STANDIN_GAPS; do
    record "step $step"
    t1=$EPOCHREALTIME
    [ "$gap" = 0 ] || sleep "$gap"
    power=$((1 - power))
    t2=$EPOCHREALTIME
    printf '%s' "$power" >/sys/class/gpio/gpio22/value
    echo "$step $t1 $t2 $power" >>"$STANDIN_LOG"
    sleep 0.3
    step=$((step + 1))
done
record "steps done"
while :; do sleep 1 & wait $!; done
SERVICE
    chmod 0755 "$1/rtubase"
}

# The verdict: status 1 with the count of failures, else "passed".
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failures"
        exit 1
    fi
    echo "passed"
}
