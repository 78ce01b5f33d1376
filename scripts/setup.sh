#!/usr/bin/env bash
# Installs every dependency, builds the service and runs it on the simulated board
# (its own network, mount and PID namespaces), in the foreground until Ctrl-C.
# One line per step; the build shows its progress.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mkdir -p build
log=build/setup.log
: >"$log"

step() { echo "setup: $*"; }
# Runs a step with its output in the log; on failure shows the end of the log.
quiet() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 30 "$log"
        echo "setup: FAILED: $* (log: $log)"
        exit 1
    fi
}

step "installing the Debian packages"
scripts/setup-deps.sh
step "configuring the build in build/ (cmake)"
quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building rtubase and the board's fakes"
# cmake's own progress lines ("[ 42%] Building ..."), everything in the log.
set +e
cmake --build build -j "$(nproc)" --target rtubase fake-modem nmea-feeder 2>&1 |
    tee -a "$log" | grep --line-buffered -E '^\[ *[0-9]+%\]'
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
    tail -n 30 "$log"
    echo "setup: FAILED: the build (log: $log)"
    exit 1
fi
step "starting the service on the simulated board"
exec scripts/run-board.sh "$@"
