# What the shell tests of the board runner share (sourced): a work directory that goes
# with the test, the run started in the background (`runner`, killed at the end if
# still there), failures counted, and the closing verdict.
#   . runner-test-lib.sh NAME BUILD_DIR     sets root, build, work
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

# The verdict: status 1 with the count of failures, else "passed".
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failures"
        exit 1
    fi
    echo "passed"
}
