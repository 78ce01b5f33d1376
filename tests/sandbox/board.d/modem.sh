# Board piece "modem": /dev/ttyUSB0 answered by the fake 4G module (fake-modem).
# Needs the "dev" piece (sourced here when missing) and the program: FAKE_MODEM_BIN,
# or fake-modem on PATH. BOARD_MODEM_MODEL (air720u, ec200u; default air720u) and
# BOARD_MODEM_SCRIPT (rules, see tests/fakes/fake_modem_main.cpp) choose its answers.
# Exports BOARD_MODEM_PID and BOARD_MODEM_PTY.
[ "${BOARD_DEV_OVERLAY:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dev.sh"
_fm=${FAKE_MODEM_BIN:-$(command -v fake-modem || true)}
if [ -z "$_fm" ]; then
    echo "board modem: no fake-modem program (set FAKE_MODEM_BIN)" >&2
    return 1
fi
_fm_args=(--model "${BOARD_MODEM_MODEL:-air720u}" --link /dev/ttyUSB0)
[ -z "${BOARD_MODEM_SCRIPT:-}" ] || _fm_args+=(--script "$BOARD_MODEM_SCRIPT")
"$_fm" "${_fm_args[@]}" >"$SANDBOX_DIR/fake-modem.pty" 2>"$SANDBOX_DIR/fake-modem.err" &
export BOARD_MODEM_PID=$!
# It prints its terminal once the link is made.
for _i in $(seq 1 200); do
    [ -s "$SANDBOX_DIR/fake-modem.pty" ] && break
    kill -0 "$BOARD_MODEM_PID" 2>/dev/null || break
    sleep 0.01
done
BOARD_MODEM_PTY=$(head -n1 "$SANDBOX_DIR/fake-modem.pty" 2>/dev/null || true)
export BOARD_MODEM_PTY
[ -n "$BOARD_MODEM_PTY" ] || { echo "board modem: fake-modem did not start" >&2; cat "$SANDBOX_DIR/fake-modem.err" >&2; return 1; }
