#!/usr/bin/env bash
# Installs every dependency, builds the service and runs it on the simulated board
# (its own network, mount and PID namespaces), in the foreground until Ctrl-C.
# As root, or as a user who may use sudo (the packages and the board then go through
# sudo; the build is the user's). RTU_JOBS sets the build's parallelism (default: one
# job per core). One line per step; the package step says how far it is every 15 s,
# the build shows its progress.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

step() { echo "setup: $*"; }

# What the simulated board needs from this machine, looked at before anything is
# installed or built: root, and namespaces that it may make.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: run as root: the simulated board needs namespaces and mounts, and there is no sudo" >&2
        exit 1
    fi
    step "not root: the packages and the board go through sudo"
    sudo -v || { echo "setup: sudo refused; run as root" >&2; exit 1; }
    SUDO=sudo
fi
if ! $SUDO unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    echo "setup: this machine does not let root make network, mount and PID namespaces" \
        "(a container without privileges?); the simulated board cannot run here" >&2
    exit 1
fi

# One board per application directory (scripts/run-board.sh): a second is refused
# here, before the packages and the build, which would relink the executable of the
# service that runs.
. scripts/board-session.sh
app=${RTU_APP_DIR:-${RTU_BUILD_DIR:-$root/build}/app}
! board_session_refuse "$app.board" "$app" setup || exit 1

mkdir -p build
log=build/setup.log
: >"$log"
# Runs a step with its output in the log; on failure shows the end of the log.
quiet() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 30 "$log"
        echo "setup: FAILED: $* (log: $log)"
        exit 1
    fi
}

step "installing the Debian packages (minutes on a new machine)"
# How far the package step is, every 15 s: the time so far and the packages dpkg has
# set up (from its log) since the step began.
dpkg_log=/var/log/dpkg.log
dpkg_from=$({ wc -l <"$dpkg_log"; } 2>/dev/null || echo 0)
(
    began=$SECONDS
    while sleep 15; do
        n=$({ tail -n "+$((dpkg_from + 1))" "$dpkg_log" | grep -c " status installed "; } 2>/dev/null || true)
        step "  ... $((SECONDS - began)) s, ${n:-0} packages set up so far"
    done
) &
ticker=$!
deps=0
scripts/setup-deps.sh || deps=$?
kill "$ticker" 2>/dev/null || true
wait "$ticker" 2>/dev/null || true
[ "$deps" -eq 0 ] || { echo "setup: FAILED: installing the packages"; exit 1; }

step "configuring the build in build/ (cmake)"
quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
jobs=${RTU_JOBS:-$(nproc)}
step "building rtubase and the board's fakes ($jobs jobs)"
# cmake's own progress lines ("[ 42%] Building ..."), everything in the log.
set +e
cmake --build build -j "$jobs" --target rtubase fake-modem nmea-feeder fake-inet 2>&1 |
    tee -a "$log" | grep --line-buffered -E '^\[ *[0-9]+%\]'
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
    tail -n 30 "$log"
    echo "setup: FAILED: the build (log: $log)"
    exit 1
fi
step "starting the service on the simulated board"
exec $SUDO scripts/run-board.sh "$@"
