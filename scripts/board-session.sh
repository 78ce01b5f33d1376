# The traces of a run of the simulated board that scripts/run-board.sh leaves beside
# its application directory APP, for scripts/board-ctl.sh (sourced by both, and by
# scripts/setup.sh to refuse a second board before it builds):
#   APP.board/sandbox.pid   "PID STARTTIME" of the run's sandbox-run (run-board.sh
#                           execs it), written before the board is set up
#   APP.board/scratch       the sandbox's scratch directory, once the board is up
#   BUILD/boards/PID        the application directory (absolute) of the run whose
#                           sandbox-run is PID, for the runs of build directory BUILD:
#                           board-ctl.sh finds a board by it when no board runs from
#                           the directory it was given
# They go when the run ends cleanly; a run killed outright leaves them, naming a
# process that is gone, and the next run takes them over.

# DIR as an absolute path, from the current directory; links stay as they are named.
board_session_abs() {
    case $1 in
        /*) echo "$1" ;;
        *) echo "$PWD/$1" ;;
    esac
}

# Start time of a process (field 22 of its stat), empty when it is gone: with the pid
# it names one process, whatever pid reuse happens later.
board_session_start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    set -- $stat
    echo "${20}"
}

# The pid of the run that owns SESSION_DIR, when it still runs.
board_session_runner() {
    local pid= start=
    { read -r pid start <"$1/sandbox.pid"; } 2>/dev/null || return 1
    [ -n "$pid" ] && [ -n "$start" ] && [ "$(board_session_start_time "$pid")" = "$start" ] || return 1
    echo "$pid"
}

# When a run owns SESSION_DIR: says so, as WHO, with how to stop it, and succeeds.
board_session_refuse() {  # session dir, application dir, who
    local running
    running=$(board_session_runner "$1") || return 1
    echo "$3: a board already runs from $2 (sandbox-run pid $running); stop it first" \
        "(Ctrl-C in its terminal, or kill -TERM $running) or give this one another RTU_APP_DIR" >&2
}

# Notes the run PID of APP_DIR (absolute) among BUILD_DIR's runs, first removing the
# notes of runs that have ended (their session names another run, or none).
board_session_register() {  # build dir, application dir, pid
    local f app
    mkdir -p "$1/boards"
    for f in "$1/boards"/*; do
        { read -r app <"$f"; } 2>/dev/null || continue
        [ "$(board_session_runner "$app.board")" = "${f##*/}" ] || rm -f "$f"
    done
    echo "$2" >"$1/boards/$3"
}

# The application directories of BUILD_DIR's running boards, one a line.
board_session_running() {  # build dir
    local f app
    for f in "$1/boards"/*; do
        { read -r app <"$f"; } 2>/dev/null || continue
        if [ "$(board_session_runner "$app.board")" = "${f##*/}" ]; then echo "$app"; fi
    done | sort -u
}
