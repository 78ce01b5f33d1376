# Board piece "inet": the simulated internet. Host `inet` owns every public address
# (a local route for 0.0.0.0/0, looked up after the rules that send the board's own
# networks to `main`) and answers, on the product's own targets, DNS (UDP and TCP 53),
# HTTP on 80, ping and NTP on 123 (the fake-inet program). It is linked to the hosts
# `lan` and `cell` (made here when missing), which forward and route 0.0.0.0/0 to it;
# it routes 192.168.1.0/24 and 10.64.0.0/24 back. No route leads out of the sandbox.
#
# Give it before the "lan" and "cell" pieces: it exports BOARD_DNS (the product's
# probed resolver address) that their DHCP servers hand out.
# Needs the program: FAKE_INET_BIN, or fake-inet on PATH.
#
# Exports: BOARD_DNS, BOARD_WEB_HOST, BOARD_WEB_ADDR, BOARD_NTP_SERVERS, BOARD_NTP_ADDRS
# (the three servers' addresses, in the product's order), BOARD_INET_DIR, BOARD_INET_PID.
# Defines:
#   board_inet_dns ok|silent|empty         what the DNS server answers
#   board_inet_http 200|301|404|500|silent|close
#   board_inet_ntp ADDR|default WORDS...   an NTP server's answers: stratum=N leap=N
#                                          delay=S offset=S refid=TEXT silent zero
#                                          forge-originate forge-source
#   board_inet_cut / board_inet_restore    the internet unreachable / back
[ "${BOARD_PEER_PIECE:-}" = 1 ] || . "$SANDBOX_HOME/board.d/peer.sh"
_fi=${FAKE_INET_BIN:-$(command -v fake-inet || true)}
if [ -z "$_fi" ]; then
    echo "board inet: no fake-inet program (set FAKE_INET_BIN)" >&2
    return 1
fi
eval "$("$_fi" --targets)"
export BOARD_DNS BOARD_WEB_HOST BOARD_WEB_ADDR BOARD_NTP_SERVERS BOARD_NTP_ADDRS
export BOARD_INET_DIR="$SANDBOX_DIR/inet"
mkdir -p "$BOARD_INET_DIR/ntp"

board_peer inet
# The links: lan:inet0 172.31.1.1/30 <-> inet:lan0 172.31.1.2/30, cell:inet0
# 172.31.2.1/30 <-> inet:cell0 172.31.2.2/30.
_board_inet_uplink() {   # host, its link, inet's link, host address, inet address, host network
    local host=$1 hif=$2 iif=$3 haddr=$4 iaddr=$5 net=$6
    board_peer "$host"
    board_link_between "$host" "$hif" inet "$iif"
    board_in_peer "$host" ip addr add "$haddr/30" dev "$hif"
    board_in_peer inet ip addr add "$iaddr/30" dev "$iif"
    board_in_peer "$host" sysctl -qw net.ipv4.ip_forward=1
    board_in_peer "$host" ip route replace default via "$iaddr"
    board_in_peer inet ip route replace "$net" via "$haddr"
    board_in_peer inet ip rule add pref 100 to "$net" lookup main
    board_in_peer inet ip rule add pref 100 to "$haddr" lookup main
}
_board_inet_uplink lan inet0 lan0 172.31.1.1 172.31.1.2 192.168.1.0/24
_board_inet_uplink cell inet0 cell0 172.31.2.1 172.31.2.2 10.64.0.0/24
# Every other address is inet's own: a local route in the local table (only there
# does the kernel take an address as its own, also as a source), whose rule moves
# behind those above.
board_in_peer inet ip route add local 0.0.0.0/0 dev lo table local
board_in_peer inet ip rule add pref 200 lookup local
board_in_peer inet ip rule del pref 0 lookup local

board_in_peer inet "$_fi" --dir "$BOARD_INET_DIR" >"$SANDBOX_DIR/fake-inet.out" 2>"$SANDBOX_DIR/fake-inet.err" &
export BOARD_INET_PID=$!
for _i in $(seq 1 200); do
    grep -q ready "$SANDBOX_DIR/fake-inet.out" 2>/dev/null && break
    kill -0 "$BOARD_INET_PID" 2>/dev/null || break
    sleep 0.01
done
grep -q ready "$SANDBOX_DIR/fake-inet.out" || { echo "board inet: fake-inet did not start" >&2; cat "$SANDBOX_DIR/fake-inet.err" >&2; return 1; }

board_inet_dns() { echo "$1" >"$BOARD_INET_DIR/dns"; }
board_inet_http() { echo "$1" >"$BOARD_INET_DIR/http"; }
board_inet_ntp() {
    local addr=$1
    shift
    echo "$*" >"$BOARD_INET_DIR/ntp/$addr"
}
board_inet_cut() {
    board_in_peer inet ip link set lan0 down
    board_in_peer inet ip link set cell0 down
}
board_inet_restore() {
    board_in_peer inet ip link set lan0 up
    board_in_peer inet ip link set cell0 up
    # Routes through a link go with it when it goes down.
    board_in_peer inet ip route replace 192.168.1.0/24 via 172.31.1.1
    board_in_peer inet ip route replace 10.64.0.0/24 via 172.31.2.1
}
export -f board_inet_dns board_inet_http board_inet_ntp board_inet_cut board_inet_restore
