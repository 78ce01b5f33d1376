#!/usr/bin/env bash
# The board build for older root file systems (cmake --preset armhf-static:
# libstdc++, c-ares, libnl and zlib linked in), checked as a board without those
# libraries runs it:
#   1. builds rtubase with the armhf and the armhf-static presets (build-armhf/,
#      build-armhf-static/), and with the static one the forced-stop probe
#      (tests/static_link: a thread object that does not stop in its time, cancelled);
#   2. says what each leaves to the board: the libraries it names (readelf -d) and the
#      symbol versions it needs of each (objdump -T);
#   3. lays out a library folder with only what the static build needs, directly and
#      through those libraries (from the armhf multiarch root), names what holds it
#      there and says that libstdc++, c-ares and libnl are not in it;
#   4. runs `rtubase -v` of both builds under qemu-arm with that folder in place of the
#      multiarch root (inside tests/sandbox/sandbox-run: a mount namespace of its own);
#      the static one answers, the default one stops at its first missing library;
#      then the probe there: its forced stop unwinds the thread and it ends with status
#      0 (glibc unwinds a cancelled thread with the board's libgcc_s.so.1); and once
#      more without libgcc_s.so.1 in the folder, where the loader must refuse the
#      static rtubase and the probe at their start (they name it among their
#      libraries), not let a forced stop abort the service later.
#   5. with --board: runs the static build as the service on the simulated board
#      (scripts/run-board.sh, the fakes of build/ as scripts/setup.sh builds them),
#      under qemu-arm with the same folder in place, until it is online with the clock
#      set, the camera answering and the USB memory raised (board-ctl.sh status), then
#      stops it.
# Status 0 when the static build answers and stops a thread by force (and, with
# --board, the service came up) and the default one does not. As root. Not part of CI
# (two board builds: minutes). RTU_JOBS sets the build's parallelism;
# RTU_OLDER_BOARD_WITHOUT="LIB..." leaves those libraries out of the folder, as a
# board without them (with libgcc_s.so.1 the check then fails: the static build needs it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${RTU_JOBS:-$(nproc)}
multiarch=/usr/lib/arm-linux-gnueabihf
on_board=0
[ "${1:-}" != --board ] || on_board=1
[ "$(id -u)" -eq 0 ] || { echo "check-older-board: needs root (a mount namespace)" >&2; exit 2; }
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    command -v "$tool" >/dev/null || { echo "check-older-board: $tool missing (scripts/setup-deps.sh)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/rtu-older-board.XXXXXX)
trap 'rm -rf "$work"' EXIT

for preset in armhf armhf-static; do
    targets=(rtubase)
    [ "$preset" = armhf ] || targets+=(forced_stop_probe)
    echo "check-older-board: building ${targets[*]} (cmake --preset $preset, log: build-$preset/older-board.log)"
    mkdir -p "build-$preset"
    { cmake --preset "$preset" && cmake --build --preset "$preset" --target "${targets[@]}" -j "$jobs"; } \
        >"build-$preset/older-board.log" 2>&1 || { tail -n 30 "build-$preset/older-board.log"; exit 1; }
done
probe=build-armhf-static/tests/static_link/forced_stop_probe

# What an executable or library asks of the board: its libraries, then per library
# the versions of the symbols it takes from it.
needs() {  # file
    arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}
versions() {  # file: "  NAME: NAME_1 NAME_2 ..." per kind of version
    arm-linux-gnueabihf-objdump -T "$1" | grep -F '*UND*' | grep -oE '\([A-Z][A-Z_]*[0-9][0-9.]*\)' | tr -d '()' |
        sort -u -V | awk '{ name = $0; sub(/_[0-9.]+$/, "", name); line[name] = line[name] " " $0 }
                          END { for (n in line) print "  " n ":" line[n] }' | sort
}
for preset in armhf armhf-static; do
    arm-linux-gnueabihf-strip -o "$work/rtubase.$preset" "build-$preset/rtubase"
    echo
    echo "== build-$preset/rtubase: $(stat -c %s "$work/rtubase.$preset") bytes stripped"
    echo "libraries: $(needs "build-$preset/rtubase" | paste -sd' ')"
    echo "symbol versions:"
    versions "build-$preset/rtubase"
done

# The folder: the static build's libraries, and theirs, from the multiarch root.
lib=$work/lib
mkdir -p "$lib"
declare -A why=()
mapfile -t queue < <(needs build-armhf-static/rtubase | sed 's/$/ rtubase/')
while [ ${#queue[@]} -gt 0 ]; do
    read -r name by <<<"${queue[0]}"
    queue=("${queue[@]:1}")
    [ -z "${why[$name]:-}" ] || continue
    why[$name]=$by
    [ -e "$multiarch/$name" ] || { echo "check-older-board: $name is not in $multiarch" >&2; exit 1; }
    cp -L "$multiarch/$name" "$lib/$name"
    while read -r dep; do queue+=("$dep $name"); done < <(needs "$lib/$name")
done
echo
echo "== what the static build loads on the board ($lib):"
for name in $(printf '%s\n' "${!why[@]}" | sort); do echo "  $name (for ${why[$name]})"; done
status=0
for name in libstdc++.so.6 libcares.so.2 libnl-3.so.200 libnl-route-3.so.200; do
    [ ! -e "$lib/$name" ] || { echo "check-older-board: FAILED: the static build still loads $name" >&2; status=1; }
done
[ "${why[libgcc_s.so.1]:-}" = rtubase ] ||
    { echo "check-older-board: FAILED: the static build does not name libgcc_s.so.1 among its libraries" >&2; status=1; }
for name in ${RTU_OLDER_BOARD_WITHOUT:-}; do
    echo "  left out, as on a board without it: $name"
    rm -f "$lib/$name"
done

echo
echo "== rtubase -v under qemu-arm, that folder in place of $multiarch:"
# The loader finds the board's libraries in the multiarch folder (/lib is a link to
# /usr/lib); the cross compiler's own copies are for linking only.
SANDBOX_OLDER_LIB=$lib "$root/tests/sandbox/sandbox-run" -- bash -c '
    mount --bind "$SANDBOX_OLDER_LIB" '"$multiarch"'
    ok=0
    echo "--- build-armhf-static/rtubase -v"
    if qemu-arm '"$root"'/build-armhf-static/rtubase -v; then echo "(status 0)"; else echo "(status $?)"; ok=1; fi
    echo "--- build-armhf/rtubase -v"
    if qemu-arm '"$root"'/build-armhf/rtubase -v 2>&1; then echo "(status 0: it should not start here)"; ok=1
    else echo "(status $?)"; fi
    echo "--- what the loader does not find for build-armhf/rtubase"
    qemu-arm -E LD_TRACE_LOADED_OBJECTS=1 '"$root"'/build-armhf/rtubase | grep "not found"
    echo "--- a forced thread stop: '"$probe"'"
    if qemu-arm '"$root/$probe"'; then echo "(status 0)"; else echo "(status $?)"; ok=1; fi
    exit $ok' || status=1

echo
echo "== the same without libgcc_s.so.1 in the folder (both must be refused at their start):"
SANDBOX_OLDER_LIB=$lib "$root/tests/sandbox/sandbox-run" -- bash -c '
    mount -t tmpfs tmpfs '"$multiarch"'
    cp -a "$SANDBOX_OLDER_LIB"/. '"$multiarch"'/
    rm -f '"$multiarch"'/libgcc_s.so.1
    ok=0
    for program in build-armhf-static/rtubase '"$probe"'; do
        echo "--- $program"
        out=$(qemu-arm '"$root"'/$program -v 2>&1) && rc=0 || rc=$?
        printf "%s\n(status %s)\n" "$out" "$rc"
        case $rc:$out in
            0:*) echo "it started without libgcc_s.so.1"; ok=1 ;;
            *"libgcc_s.so.1: cannot open shared object file"*) ;;
            *) echo "it did not stop for want of libgcc_s.so.1"; ok=1 ;;
        esac
    done
    exit $ok' || status=1

if [ "$on_board" = 1 ]; then
    echo
    echo "== the static build as the service on the simulated board (console: $work/console)"
    for f in tests/fakes/fake-modem tests/fakes/nmea-feeder tests/fakes/fake-inet; do
        [ -x "build/$f" ] || { echo "check-older-board: no build/$f (scripts/setup.sh builds it)" >&2; exit 1; }
    done
    # A build folder for the runner: the board's fakes, and as its rtubase a script
    # that puts the folder in place inside the board's mount namespace and runs the
    # static build under the emulator with its own name as the program's path.
    mkdir -p "$work/build/tests"
    ln -s "$root/build/tests/fakes" "$work/build/tests/fakes"
    cat >"$work/build/rtubase" <<EOF_SERVICE
#!/bin/sh
mountpoint -q $multiarch || mount --bind $lib $multiarch
exec qemu-arm -0 "\$0" $root/build-armhf-static/rtubase "\$@"
EOF_SERVICE
    chmod 755 "$work/build/rtubase"
    export RTU_BUILD_DIR=$work/build RTU_APP_DIR=$work/app
    "$root/scripts/run-board.sh" >"$work/console" 2>&1 &
    runner=$!
    up=0
    for _ in $(seq 1 300); do
        "$root/scripts/board-ctl.sh" status >"$work/status" 2>&1 || true
        if grep -q '^online      yes' "$work/status" && grep -q '^clock       synchronised' "$work/status" &&
            grep -q '^USB memory  usbfs_memory_mb = 200$' "$work/status" &&
            grep -q '^camera      .*answers at' "$work/status"; then
            up=1
            break
        fi
        sleep 1
    done
    cat "$work/status"
    kill -TERM "$runner" 2>/dev/null || true
    wait "$runner" || true
    if [ "$up" = 1 ]; then
        echo "(the service came up)"
    else
        echo "check-older-board: FAILED: the service did not come up; its console:" >&2
        grep -av 'received a frame\|已定位' "$work/console" | tail -n 30 >&2
        status=1
    fi
fi

echo
if [ "$status" -eq 0 ]; then
    echo "check-older-board: passed: the static build runs without libstdc++, c-ares, libnl, and stops a thread by force with the board's libgcc_s.so.1"
else
    echo "check-older-board: FAILED"
fi
exit "$status"
