# Board piece "dhcpd": hosts beside the board that lease addresses over a cable, the
# shape of the "lan" and "cell" pieces. Sources the "peer" piece when missing.
#
# Defines:
#   board_dhcp_host NAME BOARDIF PEERIF NET
#       host NAME with a cable BOARDIF (board) <-> PEERIF (host), NET.1/24 on PEERIF, and
#       udhcpd on PEERIF leasing NET.100-NET.199 with "opt router NET.1" and
#       "opt dns ${BOARD_DNS:-NET.1}"
#   board_dhcp_stop NAME, board_dhcp_start NAME   stop / start NAME's DHCP server (idempotent)
#   board_unplug NAME, board_plug NAME            pull / plug the cable at NAME's end
#                                                 (carrier on BOARDIF follows)
# udhcpc's default script writes /etc/resolv.conf (run the sandbox with --overlay /etc)
# and reports through `logger`: a board has a syslog, the sandbox has none, so a logger
# on PATH keeps those lines in $SANDBOX_DIR/syslog.
[ "${BOARD_PEER_PIECE:-}" = 1 ] || . "$SANDBOX_HOME/board.d/peer.sh"
if [ "${BOARD_DHCPD_PIECE:-}" != 1 ]; then
    mkdir -p "$SANDBOX_DIR/bin"
    cat >"$SANDBOX_DIR/bin/logger" <<'LOGGER'
#!/bin/sh
echo "$*" >>"$SANDBOX_DIR/syslog"
LOGGER
    chmod 0755 "$SANDBOX_DIR/bin/logger"
    export BOARD_DHCPD_PIECE=1
fi

board_dhcp_host() {
    local name=$1 boardif=$2 peerif=$3 net=$4 dir="$SANDBOX_DIR/dhcp-$1"
    [ -s "$dir/server.pid" ] && return 0
    mkdir -p "$dir"
    board_peer "$name"
    board_cable "$boardif" "$name" "$peerif"
    board_in_peer "$name" ip addr add "$net.1/24" dev "$peerif"
    echo "$peerif" >"$dir/peerif"
    cat >"$dir/udhcpd.conf" <<CONF
start $net.100
end $net.199
interface $peerif
lease_file $dir/udhcpd.leases
opt router $net.1
opt dns ${BOARD_DNS:-$net.1}
opt subnet 255.255.255.0
opt lease 3600
CONF
    board_dhcp_start "$name"
}
board_dhcp_start() {
    local dir="$SANDBOX_DIR/dhcp-$1"
    [ -s "$dir/server.pid" ] && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null && return 0
    [ -e "$dir/udhcpd.leases" ] || : >"$dir/udhcpd.leases"
    # nsenter execs udhcpd, so the pid kept is the server's own.
    nsenter --net="$(board_peer_ns "$1")" -- udhcpd -f "$dir/udhcpd.conf" >>"$dir/udhcpd.log" 2>&1 &
    echo $! >"$dir/server.pid"
}
board_dhcp_stop() {
    local f="$SANDBOX_DIR/dhcp-$1/server.pid" pid i
    [ -s "$f" ] || return 0
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    : >"$f"
}
board_unplug() { board_in_peer "$1" ip link set "$(cat "$SANDBOX_DIR/dhcp-$1/peerif")" down; }
board_plug() { board_in_peer "$1" ip link set "$(cat "$SANDBOX_DIR/dhcp-$1/peerif")" up; }
export -f board_dhcp_host board_dhcp_start board_dhcp_stop board_unplug board_plug
