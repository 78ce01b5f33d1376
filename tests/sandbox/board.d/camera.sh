# Board piece "camera": the GigE camera behind eth1. Host "cam" holds the camera's
# address 192.168.100.100/24 on gige0, cabled to the board's eth1, which starts down
# and without an address. The camera is powered through GPIO 22: a watcher takes
# gige0 down (no carrier on eth1, no answer to ping) while gpio22/value is not "1",
# and up again BOARD_CAMERA_BOOT_MS after it turned "1" (a camera takes a while to
# boot). Needs the "gpio" and "peer" pieces (sourced here when missing).
#
# Defines:  board_camera_dead       the camera never answers, whatever its power
#           board_camera_alive      the camera follows its power again
#           board_camera_boot_ms N  its boot time from the next power on
# BOARD_CAMERA_POWER: gpio22/value at start (default 0: off, so the first ping fails);
# BOARD_CAMERA_BOOT_MS: boot time at start (default 2000);
# BOARD_CAMERA_DEAD=1: dead from the start.
# Exports BOARD_CAMERA_ADDR, BOARD_CAMERA_STATE (a file: "up" or "down", what the
# watcher last did) and BOARD_CAMERA_WATCHER_PID.
[ "${BOARD_GPIO_TMPFS:-}" = 1 ] || . "$SANDBOX_HOME/board.d/gpio.sh"
[ "${BOARD_PEER_PIECE:-}" = 1 ] || . "$SANDBOX_HOME/board.d/peer.sh"

if [ "${BOARD_CAMERA_PIECE:-}" != 1 ]; then
    export BOARD_CAMERA_ADDR=192.168.100.100
    export BOARD_CAMERA_STATE="$SANDBOX_DIR/camera.state"
    export BOARD_CAMERA_DEAD_FLAG="$SANDBOX_DIR/camera.dead"
    export BOARD_CAMERA_BOOT_FILE="$SANDBOX_DIR/camera.boot_ms"
    echo "${BOARD_CAMERA_BOOT_MS:-2000}" >"$BOARD_CAMERA_BOOT_FILE"
    board_gpio_line 22
    printf '%s' "${BOARD_CAMERA_POWER:-0}" >/sys/class/gpio/gpio22/value
    [ "${BOARD_CAMERA_DEAD:-0}" != 1 ] || : >"$BOARD_CAMERA_DEAD_FLAG"

    board_peer cam
    board_cable eth1 cam gige0
    board_in_peer cam ip addr add "$BOARD_CAMERA_ADDR/24" dev gige0
    board_in_peer cam ip link set gige0 down
    echo down >"$BOARD_CAMERA_STATE"
    ip link set eth1 down

    # Polls the power line, from the state and power given; a value read half-written
    # (empty) changes nothing.
    _board_camera_watch() {
        local state=$1 power=$2 v on_since=0 now want boot_ms boot_us=0 tick
        # The pause between looks: a timed read of a FIFO that never gets data, which
        # bash does itself (a sleep program 50 times a second cost more than all the
        # rest of a board scenario).
        mkfifo "$SANDBOX_DIR/camera.tick"
        exec {tick}<>"$SANDBOX_DIR/camera.tick"
        while :; do
            v=
            read -r v 2>/dev/null </sys/class/gpio/gpio22/value || true
            if [ -n "$v" ] && [ "$v" != "$power" ]; then
                power=$v
                on_since=${EPOCHREALTIME/./}
                read -r boot_ms <"$BOARD_CAMERA_BOOT_FILE" || boot_ms=2000
                boot_us=$((boot_ms * 1000))
            fi
            want=down
            if [ "$power" = 1 ] && [ ! -e "$BOARD_CAMERA_DEAD_FLAG" ]; then
                now=${EPOCHREALTIME/./}
                [ $((now - on_since)) -lt "$boot_us" ] || want=up
            fi
            if [ "$want" != "$state" ]; then
                board_in_peer cam ip link set gige0 "$want"
                state=$want
                echo "$state" >"$BOARD_CAMERA_STATE"
            fi
            read -r -t 0.02 -u "$tick" _ || true
        done
    }
    # Powered at start: up at once, booted long ago.
    _cam_state=down
    if [ "${BOARD_CAMERA_POWER:-0}" = 1 ] && [ "${BOARD_CAMERA_DEAD:-0}" != 1 ]; then
        board_in_peer cam ip link set gige0 up
        echo up >"$BOARD_CAMERA_STATE"
        _cam_state=up
    fi
    _board_camera_watch "$_cam_state" "${BOARD_CAMERA_POWER:-0}" &
    export BOARD_CAMERA_WATCHER_PID=$!
    export BOARD_CAMERA_PIECE=1
fi

board_camera_dead() { : >"$BOARD_CAMERA_DEAD_FLAG"; }
board_camera_alive() { rm -f "$BOARD_CAMERA_DEAD_FLAG"; }
board_camera_boot_ms() { echo "$1" >"$BOARD_CAMERA_BOOT_FILE"; }
export -f board_camera_dead board_camera_alive board_camera_boot_ms
