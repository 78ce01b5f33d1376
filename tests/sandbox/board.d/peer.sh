# Board piece "peer": hosts beside the board, each in a network namespace of its own,
# held by a sleeping process of the sandbox (so it ends with the sandbox), and veth
# cables between them. Other pieces (lan, cell, inet, camera) build on these.
#
# Defines:
#   board_peer NAME                 makes host NAME (loopback up); idempotent
#   board_peer_ns NAME              prints the path of its network namespace
#   board_in_peer NAME CMD...       runs CMD inside host NAME's network namespace
#   board_cable IF NAME PEERIF      a veth pair: IF here on the board, PEERIF on host
#                                   NAME (both ends up); carrier on IF follows PEERIF
#   board_link_between A AIF B BIF  a veth pair between two hosts (both ends up)
# Exports BOARD_PEER_DIR (pid files of the hosts).
if [ "${BOARD_PEER_PIECE:-}" != 1 ]; then
    export BOARD_PEER_DIR="$SANDBOX_DIR/peers"
    mkdir -p "$BOARD_PEER_DIR"
    export BOARD_PEER_PIECE=1
fi

board_peer() {
    local name=$1 pidf="$BOARD_PEER_DIR/$1.pid"
    [ -s "$pidf" ] && kill -0 "$(cat "$pidf")" 2>/dev/null && return 0
    unshare --net -- sleep infinity &
    echo $! >"$pidf"
    # The namespace exists once the holder has entered it.
    local i
    for i in $(seq 1 200); do
        [ "$(readlink "/proc/$!/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.01
    done
    board_in_peer "$name" ip link set lo up
}
board_peer_ns() { echo "/proc/$(cat "$BOARD_PEER_DIR/$1.pid")/ns/net"; }
board_in_peer() {
    local name=$1
    shift
    nsenter --net="$(board_peer_ns "$name")" -- "$@"
}
board_cable() {
    local ifname=$1 name=$2 peerif=$3
    ip link add "$ifname" type veth peer name "$peerif" netns "$(cat "$BOARD_PEER_DIR/$name.pid")"
    ip link set "$ifname" up
    board_in_peer "$name" ip link set "$peerif" up
}
board_link_between() {
    local a=$1 aif=$2 b=$3 bif=$4
    board_in_peer "$a" ip link add "$aif" type veth peer name "$bif" netns "$(cat "$BOARD_PEER_DIR/$b.pid")"
    board_in_peer "$a" ip link set "$aif" up
    board_in_peer "$b" ip link set "$bif" up
}
export -f board_peer board_peer_ns board_in_peer board_cable board_link_between
