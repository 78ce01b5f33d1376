#!/usr/bin/env bash
# Installs every dependency, builds the service and runs it on the simulated board
# (its own network, mount and PID namespaces), in the foreground until Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target rtubase fake-modem nmea-feeder
exec scripts/run-board.sh "$@"
