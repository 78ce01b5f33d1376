# Board piece "lan": the wired network. Host "lan" with the cable eth0 (board) <->
# board0 (host), 192.168.1.1/24 on the host, udhcpd leasing 192.168.1.100-199 (router
# 192.168.1.1, dns ${BOARD_DNS:-192.168.1.1}). Sources the "dhcpd" piece when missing.
# Defines board_lan_unplug, board_lan_plug (the cable), board_lan_dhcp_stop,
# board_lan_dhcp_start (the DHCP server). Exports BOARD_LAN_HOST (192.168.1.1) and
# BOARD_LAN_NET (192.168.1.0/24).
[ "${BOARD_DHCPD_PIECE:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dhcpd.sh"
board_dhcp_host lan eth0 board0 192.168.1
export BOARD_LAN_HOST=192.168.1.1 BOARD_LAN_NET=192.168.1.0/24
board_lan_unplug() { board_unplug lan; }
board_lan_plug() { board_plug lan; }
board_lan_dhcp_stop() { board_dhcp_stop lan; }
board_lan_dhcp_start() { board_dhcp_start lan; }
export -f board_lan_unplug board_lan_plug board_lan_dhcp_stop board_lan_dhcp_start
