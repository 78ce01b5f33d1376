# The traces of a run of the simulated board that scripts/run-board.sh leaves beside
# its application directory APP, for scripts/board-ctl.sh (sourced by both):
#   APP.board/sandbox.pid   "PID STARTTIME" of the run's sandbox-run (run-board.sh
#                           execs it), written before the board is set up
#   APP.board/scratch       the sandbox's scratch directory, once the board is up
# Both go when the run ends cleanly; a run killed outright leaves them, naming a
# process that is gone, and the next run takes them over.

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
