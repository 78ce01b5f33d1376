# Board piece "gnss": /dev/ttymxc6 fed by the GNSS receiver's stand-in (nmea-feeder).
# Needs the "dev" piece (sourced here when missing) and the program: NMEA_FEEDER_BIN,
# or nmea-feeder on PATH. BOARD_GNSS_CAPTURE (default: the CASIC capture of the shared
# test data, when present), BOARD_GNSS_BAUD (9600; 0 is as fast as the line takes it)
# and BOARD_GNSS_LOOP=1 (replay for ever) choose what it sends.
# Exports BOARD_GNSS_PID and BOARD_GNSS_PTY.
[ "${BOARD_DEV_OVERLAY:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dev.sh"
_nf=${NMEA_FEEDER_BIN:-$(command -v nmea-feeder || true)}
if [ -z "$_nf" ]; then
    echo "board gnss: no nmea-feeder program (set NMEA_FEEDER_BIN)" >&2
    return 1
fi
_nf_capture=${BOARD_GNSS_CAPTURE:-$SANDBOX_HOME/../../../shared/testdata/nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea}
_nf_args=(--link /dev/ttymxc6 --baud "${BOARD_GNSS_BAUD:-9600}")
[ "${BOARD_GNSS_LOOP:-}" != 1 ] || _nf_args+=(--loop)
[ ! -r "$_nf_capture" ] || _nf_args+=("$_nf_capture")
"$_nf" "${_nf_args[@]}" >"$SANDBOX_DIR/nmea-feeder.pty" 2>"$SANDBOX_DIR/nmea-feeder.err" &
export BOARD_GNSS_PID=$!
# It prints its terminal once the link is made.
for _i in $(seq 1 200); do
    [ -s "$SANDBOX_DIR/nmea-feeder.pty" ] && break
    kill -0 "$BOARD_GNSS_PID" 2>/dev/null || break
    sleep 0.01
done
BOARD_GNSS_PTY=$(head -n1 "$SANDBOX_DIR/nmea-feeder.pty" 2>/dev/null || true)
export BOARD_GNSS_PTY
[ -n "$BOARD_GNSS_PTY" ] || { echo "board gnss: nmea-feeder did not start" >&2; cat "$SANDBOX_DIR/nmea-feeder.err" >&2; return 1; }
