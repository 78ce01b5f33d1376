#!/usr/bin/env bash
# The board's build: cross-compiles the service and the test suites for 32-bit ARMv7
# (cmake/toolchain-armhf.cmake) and runs the suites under qemu-arm, in parallel and
# without sanitizers, once every library the board programs load is there. Shows the
# failed entries and the first lines of the first failure's output; closes with
# "armhf: N passed, M failed, K skipped" (ctest entries) after the lines
# "armhf: skipped|case|failed: ..." that scripts/test.sh reads (scripts/ctest-report.py),
# and fails when any failed.
#   scripts/test-armhf.sh             configure, build, test (build-armhf/)
#   scripts/test-armhf.sh build       configure and build only
#   RTU_ARMHF_EXCLUDE=REGEX ...       leave out these ctest entries too
#   RTU_ARMHF_BUILD_DIR=DIR ...       another build directory
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
dir=${RTU_ARMHF_BUILD_DIR:-build-armhf}
jobs=${RTU_JOBS:-$(nproc)}
# The tests mostly wait: on a small machine ctest still runs four at once.
test_jobs=${RTU_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}

for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    command -v "$tool" >/dev/null || { echo "armhf: $tool missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

# The plain build's optimisation without debug information, which costs more compile
# time than anything else here and is not needed to run the suites.
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRTU_UNITY_TESTS=ON -DRTU_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    --no-warn-unused-cli >/dev/null
if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    grep -E 'error|Error' "$dir/build.log" | head -n 40 >&2
    echo "armhf: build failed (see $dir/build.log)" >&2
    exit 1
fi
grep -E 'warning:' "$dir/build.log" || true
[ "${1:-}" != build ] || exit 0

# The emulator's loader finds the board's shared libraries in the multiarch root only
# (the directories of /etc/ld.so.conf.d/arm-linux-gnueabihf.conf); the cross
# compiler's copies under /usr/arm-linux-gnueabihf/lib are for linking and are not
# found at run time. Every library that a board program or library of the build
# needs, directly or through another, must be there, or every test fails alike.
lib_dirs=(/lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /usr/local/lib/arm-linux-gnueabihf)

# Lines "FILE<TAB>interp|path|needs<TAB>VALUE" for the 32-bit ARM files among those
# given: the loader it asks for, its own search path (RUNPATH/RPATH, $ORIGIN its
# folder) and each library it needs. Other files are passed over.
dynamic_of() {  # files...
    arm-linux-gnueabihf-readelf -h -l -d "$@" 2>/dev/null | awk -v f="$1" '
        function value(v) { sub(/.*\[/, "", v); sub(/\]$/, "", v); return v }
        /^File: / { f = $2; arm = 0; next }
        /^ *Machine: +ARM$/ { arm = 1; next }
        !arm { next }
        /program interpreter: / { v = value($0); sub(/.*: /, "", v); print f "\tinterp\t" v; next }
        /\((RUNPATH|RPATH)\)/ { d = f; sub(/\/[^\/]*$/, "", d); v = value($0); gsub(/\$ORIGIN|\$\{ORIGIN\}/, d, v)
                                print f "\tpath\t" v; next }
        /\(NEEDED\)/ { print f "\tneeds\t" value($0) }'
}

# The Debian package (armhf) that holds a library: the one holding the build
# machine's own copy, as dpkg knows it (no network), else the usual ones.
package_of() {  # soname
    local pkg
    pkg=$(dpkg -S "*-linux-gnu*/$1" 2>/dev/null | grep -v arm-linux-gnueabihf | head -n 1 | cut -d: -f1)
    if [ -z "$pkg" ]; then
        case $1 in
            libstdc++.so.*) pkg=libstdc++6 ;;
            libgcc_s.so.*) pkg=libgcc-s1 ;;
            ld-linux-armhf.so.* | libc.so.* | libm.so.* | libpthread.so.* | libdl.so.* | librt.so.*) pkg=libc6 ;;
            *) echo "the armhf package that holds it (apt-file search $1 names it)"; return ;;
        esac
    fi
    echo "$pkg:armhf"
}

# Prints "SONAME (needed by FILE): install PACKAGE" for each library that will not load.
missing_board_libs() {  # build dir
    local -A seen=() path=()
    local files=() lines=() line f what v d found
    mapfile -d '' files < <(find "$1" -name CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
    while [ ${#files[@]} -gt 0 ]; do
        mapfile -t lines < <(dynamic_of "${files[@]}")
        files=()
        for line in "${lines[@]}"; do
            IFS=$'\t' read -r f what v <<<"$line"
            [ "$what" != path ] || path[$f]=${v//:/ }
        done
        for line in "${lines[@]}"; do
            IFS=$'\t' read -r f what v <<<"$line"
            [ "$what" != path ] && [ -z "${seen[$v]:-}" ] || continue
            seen[$v]=1
            found=""
            if [ "$what" = interp ]; then
                [ -e "$v" ] && found=$v
                v="$v (the loader)"
            else
                for d in ${path[$f]:-} "${lib_dirs[@]}"; do
                    if [ -e "$d/$v" ]; then found=$(readlink -f "$d/$v"); break; fi
                done
                [ -z "$found" ] || files+=("$found")
            fi
            [ -n "$found" ] || echo "$v (needed by ${f#"$1"/}): install $(package_of "${v%% *}")"
        done
    done
}

missing=$(missing_board_libs "$dir")
if [ -n "$missing" ]; then
    echo "armhf: the emulator cannot load the board programs: libraries missing from ${lib_dirs[*]}:"
    sed 's/^/armhf:   /' <<<"$missing"
    echo "armhf: scripts/setup-deps.sh installs them; no test was run"
    echo "armhf: failed: libraries missing for the board programs: $(sed -E 's/ \(.*: install / (/; s/$/)/' <<<"$missing" | paste -sd, - | sed 's/,/, /g')"
    exit 1
fi

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
arm-linux-gnueabihf-strip -o "$stripped" "$dir/rtubase"
echo "armhf: rtubase $(stat -c %s "$stripped") bytes stripped"

# Left out under emulation, each with its reason (counted as skipped):
#   sandbox_stop_test, sandbox_runner_test, sandbox_console_test, sandbox_ctl_test,
#   service_board_ctl:
#   test the simulated board's runner and controls (scripts/run-board.sh,
#   board-ctl.sh and sandbox-run, shell on the build machine, which runs the service
#   natively), not the board's code; the native stages run them.
# (The emulator's own hang when a board program starts another while its other threads
# run is kept away by the settings every emulated test gets, cmake/rtu.cmake.)
exclude='^sandbox_(stop|runner|console|ctl)_test$|^service_board_ctl$'
[ -z "${RTU_ARMHF_EXCLUDE:-}" ] || exclude="$exclude|$RTU_ARMHF_EXCLUDE"
echo "armhf: left out under emulation: /$exclude/"
excluded=$( (cd "$dir" && ctest -N -R "$exclude") | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p' | paste -sd, -)

log="$dir/test-ctest.log"
board_log="$dir/test-ctest-board.log"
runs=("$log:$dir")
set +e
# The whole service's scenarios (label "board", in tests/service) mostly wait on the
# board's and the product's timers: they run beside the other tests, from their own
# folder (scripts/test.sh does the same). Under the emulator each keeps a core busy for
# much of its time (every board program is emulated too): three per core at most.
board_jobs=${RTU_BOARD_JOBS:-$((jobs * 3 < 16 ? jobs * 3 : 16))}
board_pid=
if [ -f "$dir/tests/service/CTestTestfile.cmake" ]; then
    (cd "$dir/tests/service" && ctest --output-on-failure -j "$board_jobs" --timeout 600 -L board \
        -E "$exclude") >"$board_log" 2>&1 &
    board_pid=$!
    runs+=("$board_log:$dir/tests/service")
fi
(cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 -E "$exclude" -LE board) >"$log" 2>&1
rc=$?
if [ -n "$board_pid" ]; then
    wait "$board_pid" || rc=1
fi
set -e
"$root/scripts/ctest-report.py" summary armhf \
    --left-out "$excluded" "left out under emulation (scripts/test-armhf.sh says why)" "${runs[@]}" |
    tee "$dir/test-summary.log"
grep -qE '^armhf: [0-9]+ passed, 0 failed, ' "$dir/test-summary.log" || rc=1
exit "$rc"
