#!/usr/bin/env bash
# Runs the built service on the simulated board: an application directory under
# build/app with the executable linked into it, inside fresh namespaces with /etc and
# /var overlays, /dev/ttyUSB0 answered by the fake 4G module (following its power line),
# the wired and cellular hosts leasing addresses with the simulated internet behind
# them, busybox ps, /dev/ttymxc6 fed by the simulated GNSS receiver
# (tests/sandbox/board.d/gnss.sh: its BOARD_GNSS_* variables choose the scenario or a
# capture) and the GPIO files. Arguments go to the service.
# Ctrl-C, or SIGINT/SIGTERM/SIGHUP to this process, stops the service and tears the
# board down. RTU_BUILD_DIR (default build/) and RTU_APP_DIR (default
# RTU_BUILD_DIR/app) choose the build and the application directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RTU_BUILD_DIR:-$root/build}
app=${RTU_APP_DIR:-$build/app}
mkdir -p "$app"
ln -sf "$build/rtubase" "$app/rtubase"
export FAKE_MODEM_BIN="$build/tests/fakes/fake-modem"
export NMEA_FEEDER_BIN="$build/tests/fakes/nmea-feeder"
export FAKE_INET_BIN="$build/tests/fakes/fake-inet"
echo "rtubase: running in $app on the simulated board; Ctrl-C stops it" >&2
SANDBOX_CWD="$app" exec "$root/tests/sandbox/sandbox-run" --overlay /etc --overlay /var \
    --board dev --board gpio --board inet --board ps --board lan --board cell --board modem --board gnss \
    -- "$app/rtubase" "$@"
