#!/usr/bin/env bash
# Builds and runs every test stage, each whatever the earlier ones gave, and ends
# with one summary: ctest entries passed, failed and skipped per stage; the entries
# skipped and why; apart from them, the test cases skipped inside entries that passed,
# and why; each failure with its log. The status is non-zero when any stage failed.
#   scripts/test.sh              every stage (the same as: scripts/test.sh all)
#   scripts/test.sh quick        the plain build's tests only
#   scripts/test.sh STAGE...     the named stages, in the order given (quick and all
#                                may stand among them):
#     plain   the build machine's build (build/) and its tests
#     armhf   the board's build (build-armhf/), its tests under qemu-arm
#     asan    AddressSanitizer and UBSan (build-asan/)
#     tsan    ThreadSanitizer (build-tsan/)
#     fuzz    every libFuzzer target, FUZZ_SECONDS each (build-fuzz/)
#   scripts/test.sh -h|--help    this text
# Build and fuzzer output goes to log files (named in the output); a failure shows
# the end of its log, a failed test stage the names of the failed entries and the
# first lines of the first one's output. RTU_JOBS (default: the number of cores) sets
# the parallelism; the README says how long each stage takes.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 2
jobs=${RTU_JOBS:-$(nproc)}  # build parallelism
# Most tests spend their time waiting on timers, peers and child processes: on a small
# machine ctest still runs four at once (their time bounds allow that load).
test_jobs=${RTU_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}

# The stages, in order: NAME RUNNER ARGS... (one line each; the runners follow).
#   ctest_stage DIR [CMAKE ARGS...]   configure, build, run every ctest test
#   build_stage DIR [CMAKE ARGS...]   configure and build only (a cross build)
#   fuzz_stage                        scripts/fuzz.sh: every libFuzzer target
#   script_stage SCRIPT               a script that ends with "NAME: P passed, F failed, S skipped"
#                                     (ctest entries) and says what it skipped and what
#                                     failed in lines "NAME: skipped: ...", "NAME: case: ..."
#                                     and "NAME: failed: ..." (as the notes below);
#                                     "SCRIPT build" only builds
stages=(
    "plain ctest_stage build"
    "armhf script_stage scripts/test-armhf.sh"
    "asan ctest_stage build-asan -DRTU_SANITIZE=address;undefined -DRTU_BENCH=OFF"
    "tsan ctest_stage build-tsan -DRTU_SANITIZE=thread -DRTU_BENCH=OFF"
    "fuzz fuzz_stage"
)
quick_stages=(plain)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Each runner sets these for its stage and returns non-zero when the stage failed:
# counts of ctest entries (of fuzz targets in the fuzz stage), and notes: entries
# skipped and why, test cases skipped inside entries that passed and why, failures
# with the log that shows them.
passed=0
failed=0
skipped=0
skipped_notes=()
case_notes=()
failure_notes=()
report=$root/scripts/ctest-report.py

heading() { printf '\n==== %s ====\n' "$*"; }

# Configure and build DIR; on failure the end of the log is shown.
configure_and_build() {  # dir cmake-args...
    local dir=$1 log
    shift
    mkdir -p "$dir"
    log="$dir/test-build.log"
    echo "building $dir (log: $log)"
    if ! build_tree "$dir" "$@" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "build of $dir FAILED"
        failed=1
        failure_notes+=("build failed (log: $log)")
        return 1
    fi
}

build_tree() {  # dir cmake-args...
    local dir=$1
    shift
    # Line tables only (enough for backtraces and sanitizer reports; full debug
    # information costs more compile time than anything else), each suite's files as
    # one unit, and -O1 under ThreadSanitizer, as it advises. (AddressSanitizer stays
    # at -O2: at -O1 it reports the unwinding of a cancelled thread, which it does not
    # follow, as a stack overflow.)
    local opt=-O2
    case " $* " in *RTU_SANITIZE=thread*) opt=-O1 ;; esac
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTU_UNITY_TESTS=ON \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -g1 -DNDEBUG" \
        "$@" &&
        cmake --build "$dir" -j "$jobs"
}

# While a stage's tests run (they mostly wait on timers, peers and child processes),
# the next stage's build runs beside them at a lower priority, so that the processors
# the tests leave idle compile; the next stage then finds its build done or under way
# and waits for it. Each runner calls start_next_build once its own build is done.
# RTU_PREBUILD=0 builds each stage only when it comes.
next_stage=
prebuild_pid=
prebuild_name=
prebuild_log=
start_next_build() {
    [ -n "$next_stage" ] && [ "${RTU_PREBUILD:-1}" != 0 ] || return 0
    local words
    read -r -a words <<<"$(stage_spec "$next_stage")"
    prebuild_name=$next_stage
    next_stage=
    prebuild_log=$(mktemp)
    (
        renice -n 10 -p "$BASHPID" >/dev/null
        case ${words[1]} in
            ctest_stage | build_stage) build_tree "${words[@]:2}" ;;
            script_stage) "${words[2]}" build ;;
            fuzz_stage) scripts/fuzz.sh build ;;
        esac
    ) >"$prebuild_log" 2>&1 &
    prebuild_pid=$!
}
# The stage's own build then only checks what is there (and shows a failure).
await_prebuild() {  # stage name
    [ -n "$prebuild_pid" ] && [ "$prebuild_name" = "$1" ] || return 0
    wait "$prebuild_pid"
    rm -f "$prebuild_log"
    prebuild_pid=
}
kill_tree() {  # pid
    local child
    for child in $(pgrep -P "$1"); do kill_tree "$child"; done
    kill "$1" 2>/dev/null
}
stop_prebuild() {
    [ -z "$prebuild_pid" ] || kill_tree "$prebuild_pid"
    rm -f "$prebuild_log"
}
trap stop_prebuild EXIT

build_stage() {
    configure_and_build "$@" || return 1
    start_next_build
    passed=1
}

# Takes a stage's counts and notes from its output OUT: the last line
# "NAME: P passed, F failed, S skipped" and the lines "NAME: skipped: ...",
# "NAME: case: ..." and "NAME: failed: ..." (scripts/ctest-report.py prints them for
# ctest runs; a script stage prints its own).
read_stage_output() {  # out
    local line what text
    while IFS= read -r line; do
        what=${line#*: } text=${what#*: } what=${what%%: *}
        case $what in
            skipped) skipped_notes+=("$text") ;;
            case) case_notes+=("$text") ;;
            failed) failure_notes+=("$text") ;;
        esac
    done < <(grep -E '^[a-z0-9]+: (skipped|case|failed): ' "$1")
    line=$(grep -E '^[a-z0-9]+: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$1" | tail -n 1)
    if [ -z "$line" ]; then
        failed=1
        [ ${#failure_notes[@]} -gt 0 ] || failure_notes+=("no summary line (the stage's output is above)")
        return 1
    fi
    read -r passed failed skipped < <(sed -E 's/^[^:]+: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/' <<<"$line")
    [ "$failed" -eq 0 ]
}

# The whole service's scenarios on the simulated board (label "board", all of them in
# tests/service) spend their minutes waiting on the board's and the product's timers:
# they run all at once beside the other tests, from their own folder (so with a ctest
# log of their own), instead of holding the build's parallel slots.
board_jobs=${RTU_BOARD_JOBS:-16}

ctest_stage() {  # dir cmake-args...
    local dir=$1 out board_out board_pid="" rc board_rc=0
    configure_and_build "$@" || return 1
    start_next_build
    out="$dir/test-ctest.log"
    board_out="$dir/test-ctest-board.log"
    if [ -f "$dir/tests/service/CTestTestfile.cmake" ]; then
        (cd "$dir/tests/service" && ctest --output-on-failure -j "$board_jobs" --timeout 600 -L board) \
            >"$board_out" 2>&1 &
        board_pid=$!
    fi
    (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE board) 2>&1 | tee "$out"
    rc=${PIPESTATUS[0]}
    local runs=("$out:$dir")
    if [ -n "$board_pid" ]; then
        wait "$board_pid" || board_rc=$?
        echo "--- the board scenarios (tests/service, run beside the others) ---"
        cat "$board_out"
        runs+=("$board_out:$dir/tests/service")
    fi
    echo
    "$report" summary "$stage" "${runs[@]}" | tee "$dir/test-summary.log"
    read_stage_output "$dir/test-summary.log" && [ "$rc" -eq 0 ] && [ "$board_rc" -eq 0 ]
}

script_stage() {  # script
    local out rc
    out=$(mktemp)
    # Its build first, so that the next stage's can begin beside its tests (the script's
    # own run then shows a failed build).
    "$1" build >"$out" 2>&1 && start_next_build
    "$1" 2>&1 | tee "$out"
    rc=${PIPESTATUS[0]}
    read_stage_output "$out" && [ "$rc" -eq 0 ]
    rc=$?
    rm -f "$out"
    return "$rc"
}

fuzz_stage() {
    local out
    out=$(mktemp)
    # Half a minute per target in this run (the seeds already reach most of the code);
    # scripts/fuzz.sh alone runs a minute, FUZZ_SECONDS sets either.
    FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh 2>&1 | tee "$out"
    local rc=${PIPESTATUS[0]}
    passed=$(grep -cE '^fuzz: [^ ]+: .*: ok$' "$out")
    failed=$(grep -cE '^fuzz: [^ ]+: .*: FAILED' "$out")
    local name
    while read -r name; do
        failure_notes+=("failed: fuzz target $name (log: build-fuzz/fuzz-logs/$name.log)")
    done < <(sed -nE 's/^fuzz: ([^ ]+): .*: FAILED.*/\1/p' "$out")
    if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
        failure_notes+=("$(tail -n 1 "$out")")
    fi
    rm -f "$out"
    return "$rc"
}

stage_spec() {  # stage name: its line of `stages`, or nothing
    local s
    for s in "${stages[@]}"; do [ "${s%% *}" != "$1" ] || { echo "$s"; return; }; done
}

# The comment at the head of this file.
usage() { sed -n '2,/^[^#]/{/^[^#]/d;s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"; }

# Which stages run: each word names a stage, quick the plain one, all every one.
selected=()
[ $# -gt 0 ] || set -- all
for word in "$@"; do
    case $word in
        -h | --help | help) usage; exit 0 ;;
        all) for s in "${stages[@]}"; do selected+=("${s%% *}"); done ;;
        quick) selected+=("${quick_stages[@]}") ;;
        *) selected+=("$word") ;;
    esac
done

summary=()
all_skipped=()
all_cases=()
all_failures=()
any_failed=()
for name in "${selected[@]}"; do
    if [ -z "$(stage_spec "$name")" ]; then
        echo "test.sh: no stage \"$name\" (stages: $(for s in "${stages[@]}"; do printf '%s ' "${s%% *}"; done | sed 's/ $//');" \
            "quick: the plain stage, all: every stage; scripts/test.sh --help)" >&2
        exit 2
    fi
done
for i in "${!selected[@]}"; do
    name=${selected[$i]}
    read -r -a words <<<"$(stage_spec "$name")"
    stage=$name
    heading "stage $name: ${words[*]:1}"
    passed=0 failed=0 skipped=0 skipped_notes=() case_notes=() failure_notes=()
    start=$SECONDS
    await_prebuild "$name"
    next_stage=${selected[$((i + 1))]:-}
    if ! "${words[@]:1}" || [ "$failed" -gt 0 ]; then
        any_failed+=("$name")
        [ ${#failure_notes[@]} -gt 0 ] || failure_notes+=("failed (its output is above)")
    fi
    took=$((SECONDS - start))
    summary+=("$(printf '%-8s %7d %7d %8d   %dm%02ds' "$name" "$passed" "$failed" "$skipped" $((took / 60)) $((took % 60)))")
    for n in "${skipped_notes[@]}"; do all_skipped+=("$name: $n"); done
    for n in "${case_notes[@]}"; do all_cases+=("$name: $n"); done
    for n in "${failure_notes[@]}"; do all_failures+=("$name: $n"); done
done

# Notes under a heading, when there are any.
notes() {  # heading notes...
    [ $# -gt 1 ] || return 0
    printf '\n%s\n' "$1"
    shift
    printf '  %s\n' "$@"
}

heading "summary"
echo "ctest entries (a test program, or a part of one, that ctest runs; the fuzz stage"
echo "counts its targets):"
printf '%-8s %7s %7s %8s   %s\n' stage passed failed skipped time
printf '%s\n' "${summary[@]}"
printf '%-8s %32s%dm%02ds\n' total "" $((SECONDS / 60)) $((SECONDS % 60))
if [ "${RTU_PREBUILD:-1}" != 0 ] && [ ${#selected[@]} -gt 1 ]; then
    echo "(each stage's build began beside the stage before it; a stage's time is its tests"
    echo "and what was left of its build)"
fi
notes "entries skipped, and why:" "${all_skipped[@]}"
notes "test cases skipped inside entries that passed, and why:" "${all_cases[@]}"
notes "failures:" "${all_failures[@]}"
echo
if [ ${#any_failed[@]} -gt 0 ]; then
    echo "result: FAILED (${any_failed[*]})"
    exit 1
fi
echo "result: passed"
