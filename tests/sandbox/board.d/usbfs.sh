# Board piece "usbfs": the usbcore parameter usbfs_memory_mb (the kernel's limit on
# USB file-system memory, in MB) as a plain file on a tmpfs over /sys/module, in the
# sandbox's own mount namespace (this machine may have no usbcore at all).
#
# Defines:  board_usbfs_set TEXT   the parameter reads TEXT and a newline ("200", "abc")
#           board_usbfs_refuse     writes to it fail (read-only, EROFS); reads still work
#           board_usbfs_accept     writes work again
#           board_usbfs_absent     no usbcore: the file and its directories are gone
# BOARD_USBFS_MB: the value at start (default 16, the kernel's own default).
# Exports BOARD_USBFS_FILE.
if [ "${BOARD_USBFS_TMPFS:-}" != 1 ]; then
    mount -t tmpfs -o mode=0755 tmpfs /sys/module
    export BOARD_USBFS_FILE=/sys/module/usbcore/parameters/usbfs_memory_mb
    export BOARD_USBFS_TMPFS=1
fi

board_usbfs_set() {
    mkdir -p "$(dirname "$BOARD_USBFS_FILE")"
    printf '%s\n' "$1" >"$BOARD_USBFS_FILE"
}
board_usbfs_refuse() { mount -o remount,ro /sys/module; }
board_usbfs_accept() { mount -o remount,rw /sys/module; }
board_usbfs_absent() { rm -rf /sys/module/usbcore; }
export -f board_usbfs_set board_usbfs_refuse board_usbfs_accept board_usbfs_absent

board_usbfs_set "${BOARD_USBFS_MB:-16}"
