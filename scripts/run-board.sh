#!/usr/bin/env bash
# Runs the built service on the simulated board: an application directory under
# build/app, the executable linked into it, the board pieces that exist set up in
# fresh namespaces. Arguments go to the service.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app="$root/build/app"
mkdir -p "$app"
ln -sf "$root/build/rtubase" "$app/rtubase"
boards=()
for piece in "$root"/tests/sandbox/board.d/board-*.sh; do
    [ -e "$piece" ] || continue
    name=$(basename "$piece" .sh)
    boards+=(--board "$name")
done
echo "rtubase: running in $app on the simulated board; Ctrl-C stops it" >&2
SANDBOX_CWD="$app" exec "$root/tests/sandbox/sandbox-run" --overlay /etc --overlay /var "${boards[@]}" -- "$app/rtubase" "$@"
