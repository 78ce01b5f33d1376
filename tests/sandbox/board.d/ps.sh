# Board piece "ps": busybox's ps first on PATH. The service lists the DHCP clients with
# "ps | grep ..."; busybox's ps lists every process of the board (the sandbox's PID
# namespace), one a line with its id first, where Debian's ps run under a terminal
# would list only that terminal's processes.
if [ "${BOARD_PS:-}" != 1 ]; then
    mkdir -p "$SANDBOX_DIR/bin"
    ln -sf "$(command -v busybox)" "$SANDBOX_DIR/bin/ps"
    export BOARD_PS=1
fi
