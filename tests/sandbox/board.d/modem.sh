# Board piece "modem": /dev/ttyUSB0 answered by the fake 4G module (fake-modem), which
# follows its power line when the "gpio" piece is there: while gpio116/value reads "1"
# the module is off (/dev/ttyUSB0 gone, its terminal closed); BOARD_MODEM_BOOT_MS
# (default 1000) after the line goes back to "0" it answers again on a new terminal.
# /dev/ttyUSB0 is a bind mount of the terminal, so a process that opens it shows
# "/dev/ttyUSB0" among its descriptors, as with the real device.
# Needs the "dev" piece (sourced here when missing) and the program: FAKE_MODEM_BIN,
# or fake-modem on PATH. BOARD_MODEM_MODEL (air720u, ec200u; default air720u) and
# BOARD_MODEM_SCRIPT (rules, see tests/fakes/fake_modem_main.cpp) choose its answers;
# BOARD_MODEM_FIRST_SCRIPT adds rules for the first power-on only.
# On each power change every executable in $BOARD_MODEM_HOOKS runs with "on" or "off"
# (other pieces put theirs there, e.g. the "cell" piece's cable).
# Exports BOARD_MODEM_PID, BOARD_MODEM_PTY (the terminal at start, empty when it
# starts off), BOARD_MODEM_EVENTS (one line per power state: a terminal, or "off")
# and BOARD_MODEM_HOOKS.
[ "${BOARD_DEV_OVERLAY:-}" = 1 ] || . "$SANDBOX_HOME/board.d/dev.sh"
_fm=${FAKE_MODEM_BIN:-$(command -v fake-modem || true)}
if [ -z "$_fm" ]; then
    echo "board modem: no fake-modem program (set FAKE_MODEM_BIN)" >&2
    return 1
fi
export BOARD_MODEM_HOOKS="$SANDBOX_DIR/modem-power.d"
export BOARD_MODEM_EVENTS="$SANDBOX_DIR/fake-modem.events"
mkdir -p "$BOARD_MODEM_HOOKS"
: >"$BOARD_MODEM_EVENTS"
_fm_args=(--model "${BOARD_MODEM_MODEL:-air720u}" --bind /dev/ttyUSB0)
[ -z "${BOARD_MODEM_SCRIPT:-}" ] || _fm_args+=(--script "$BOARD_MODEM_SCRIPT")
[ -z "${BOARD_MODEM_FIRST_SCRIPT:-}" ] || _fm_args+=(--first-script "$BOARD_MODEM_FIRST_SCRIPT")
if [ -f /sys/class/gpio/gpio116/value ]; then
    _fm_args+=(--power /sys/class/gpio/gpio116/value --boot-ms "${BOARD_MODEM_BOOT_MS:-1000}")
fi
rm -f "$SANDBOX_DIR/fake-modem.fifo"
mkfifo "$SANDBOX_DIR/fake-modem.fifo"
# The power states as the program prints them: recorded, and handed to the hooks.
(
    while IFS= read -r _state; do
        echo "$_state" >>"$BOARD_MODEM_EVENTS"
        [ "$_state" = off ] && _arg=off || _arg=on
        for _hook in "$BOARD_MODEM_HOOKS"/*; do
            [ -x "$_hook" ] && "$_hook" "$_arg"
        done
    done <"$SANDBOX_DIR/fake-modem.fifo"
) &
"$_fm" "${_fm_args[@]}" >"$SANDBOX_DIR/fake-modem.fifo" 2>"$SANDBOX_DIR/fake-modem.err" &
export BOARD_MODEM_PID=$!
# It prints its first state once the terminal is attached (or "off").
for _i in $(seq 1 200); do
    [ -s "$BOARD_MODEM_EVENTS" ] && break
    kill -0 "$BOARD_MODEM_PID" 2>/dev/null || break
    sleep 0.01
done
BOARD_MODEM_PTY=$(head -n1 "$BOARD_MODEM_EVENTS" 2>/dev/null || true)
[ -n "$BOARD_MODEM_PTY" ] || { echo "board modem: fake-modem did not start" >&2; cat "$SANDBOX_DIR/fake-modem.err" >&2; return 1; }
[ "$BOARD_MODEM_PTY" != off ] || BOARD_MODEM_PTY=
export BOARD_MODEM_PTY
