# Board piece "gnss": /dev/ttymxc6 fed by the simulated GNSS receiver (the
# nmea-feeder program, tests/fakes/gnss_sim.h): a scripted trajectory at one epoch a
# second, taking the driver's $PCAS configuration as the receiver would.
# Needs the "dev" piece (sourced here when missing) and the program: NMEA_FEEDER_BIN,
# or nmea-feeder on PATH.
#   BOARD_GNSS_SCENARIO  board (default: cold start, standing, walking, driving, fix
#                        lost and regained, weak fixes, a malformed line now and then),
#                        gps (the same with GPS alone), steady
#   BOARD_GNSS_SPEED     epochs per receiver interval: 1 (default), 10 for ten times as
#                        fast, 0 for back to back
#   BOARD_GNSS_BAUD      line rate, 9600 (default); 0 is as fast as the line takes it
#   BOARD_GNSS_CAPTURE   a recorded NMEA file to replay instead (BOARD_GNSS_LOOP=1
#                        repeats it); when it cannot be read, the piece says so and the
#                        simulated receiver runs
# Exports BOARD_GNSS_PID, BOARD_GNSS_PTY, BOARD_GNSS_RECORD (each line the driver
# wrote to the receiver, one a line) and BOARD_GNSS_TRUTH (one line per epoch: what
# the receiver reported, see tests/fakes/nmea_feeder_main.cpp).
[ "${BOARD_DEV_OVERLAY:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dev.sh"
_nf=${NMEA_FEEDER_BIN:-$(command -v nmea-feeder || true)}
if [ -z "$_nf" ]; then
    echo "board gnss: no nmea-feeder program (set NMEA_FEEDER_BIN)" >&2
    return 1
fi
export BOARD_GNSS_RECORD="$SANDBOX_DIR/gnss-record"
export BOARD_GNSS_TRUTH="$SANDBOX_DIR/gnss-truth"
: >"$BOARD_GNSS_RECORD"
: >"$BOARD_GNSS_TRUTH"
_nf_args=(--link /dev/ttymxc6 --baud "${BOARD_GNSS_BAUD:-9600}")
if [ -n "${BOARD_GNSS_CAPTURE:-}" ] && [ -r "$BOARD_GNSS_CAPTURE" ]; then
    [ "${BOARD_GNSS_LOOP:-}" != 1 ] || _nf_args+=(--loop)
    _nf_args+=("$BOARD_GNSS_CAPTURE")
else
    [ -z "${BOARD_GNSS_CAPTURE:-}" ] ||
        echo "board gnss: no capture at $BOARD_GNSS_CAPTURE; the simulated receiver feeds the line" >&2
    _nf_args+=(--scenario "${BOARD_GNSS_SCENARIO:-board}" --speed "${BOARD_GNSS_SPEED:-1}"
        --record "$BOARD_GNSS_RECORD" --truth "$BOARD_GNSS_TRUTH")
fi
"$_nf" "${_nf_args[@]}" >"$SANDBOX_DIR/nmea-feeder.pty" 2>"$SANDBOX_DIR/nmea-feeder.err" &
export BOARD_GNSS_PID=$!
# It prints its terminal once the link is made.
for _i in $(seq 1 1000); do
    [ -s "$SANDBOX_DIR/nmea-feeder.pty" ] && break
    kill -0 "$BOARD_GNSS_PID" 2>/dev/null || break
    sleep 0.01
done
BOARD_GNSS_PTY=$(head -n1 "$SANDBOX_DIR/nmea-feeder.pty" 2>/dev/null || true)
export BOARD_GNSS_PTY
[ -n "$BOARD_GNSS_PTY" ] || { echo "board gnss: nmea-feeder did not start" >&2; cat "$SANDBOX_DIR/nmea-feeder.err" >&2; return 1; }
