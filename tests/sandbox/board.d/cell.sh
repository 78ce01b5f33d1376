# Board piece "cell": the cellular network behind the 4G module. Host "cell" with the
# cable eth2 (Air720U) or usb0 (EC200U; chosen by BOARD_MODEM_MODEL, default air720u)
# <-> board4g (host), 10.64.0.1/24 on the host, udhcpd leasing 10.64.0.100-199 (router
# 10.64.0.1, dns ${BOARD_DNS:-10.64.0.1}). Sources the "dhcpd" piece when missing.
# The cable follows the module's power (the "modem" piece's hooks): down while the
# module is off.
# Defines board_cell_unplug, board_cell_plug, board_cell_dhcp_stop,
# board_cell_dhcp_start. Exports BOARD_CELL_IF (eth2 or usb0), BOARD_CELL_HOST
# (10.64.0.1) and BOARD_CELL_NET (10.64.0.0/24).
[ "${BOARD_DHCPD_PIECE:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dhcpd.sh"
case "${BOARD_MODEM_MODEL:-air720u}" in
    ec200u) BOARD_CELL_IF=usb0 ;;
    *) BOARD_CELL_IF=eth2 ;;
esac
export BOARD_CELL_IF BOARD_CELL_HOST=10.64.0.1 BOARD_CELL_NET=10.64.0.0/24
board_dhcp_host cell "$BOARD_CELL_IF" board4g 10.64.0
board_cell_unplug() { board_unplug cell; }
board_cell_plug() { board_plug cell; }
board_cell_dhcp_stop() { board_dhcp_stop cell; }
board_cell_dhcp_start() { board_dhcp_start cell; }
export -f board_cell_unplug board_cell_plug board_cell_dhcp_stop board_cell_dhcp_start

# The modem's power hook: a plain script (it runs where these functions are unknown).
mkdir -p "$SANDBOX_DIR/modem-power.d"
cat >"$SANDBOX_DIR/modem-power.d/cell" <<HOOK
#!/bin/sh
[ "\$1" = off ] && state=down || state=up
exec nsenter --net=/proc/$(cat "$BOARD_PEER_DIR/cell.pid")/ns/net -- ip link set board4g "\$state"
HOOK
chmod 0755 "$SANDBOX_DIR/modem-power.d/cell"
# A module that is off already (the "modem" piece came first) keeps the cable down.
if [ -s "${BOARD_MODEM_EVENTS:-/nonexistent}" ] && [ "$(tail -n1 "$BOARD_MODEM_EVENTS")" = off ]; then
    board_cell_unplug
fi
