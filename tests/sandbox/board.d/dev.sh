# Board piece "dev": a writable /dev for serial devices that are pseudo-terminals.
# An overlay over /dev (writes land in the scratch directory, the machine's /dev is
# untouched); /dev/pts, /dev/shm and the other mounts below /dev are put back.
#
# Defines for later pieces:  board_dev_link NAME TARGET
#   makes /dev/NAME a symbolic link to TARGET (e.g. board_dev_link ttyUSB0 /dev/pts/3),
#   replacing what was there.
# Exports BOARD_DEV_OVERLAY=1 so a test (running as root) may link devices itself.
if [ "${BOARD_DEV_OVERLAY:-}" != 1 ]; then
    _stash="$SANDBOX_DIR/dev-stash"
    mkdir -p "$_stash" "$SANDBOX_DIR/dev-ovl/upper" "$SANDBOX_DIR/dev-ovl/work"
    # Keep the mounts below /dev reachable before the overlay hides them.
    mount --rbind /dev "$_stash"
    mount -t overlay overlay \
        -o "lowerdir=/dev,upperdir=$SANDBOX_DIR/dev-ovl/upper,workdir=$SANDBOX_DIR/dev-ovl/work" /dev
    while read -r _sub; do
        [ -n "$_sub" ] || continue
        mkdir -p "/dev/$_sub"
        mount --rbind "$_stash/$_sub" "/dev/$_sub"
    done < <(findmnt -rn -o TARGET -R "$_stash" | sed -n "s|^$_stash/||p" | awk -F/ 'NF==1')
    export BOARD_DEV_OVERLAY=1
fi

board_dev_link() {
    local name=$1 target=$2
    rm -f "/dev/$name"
    ln -s "$target" "/dev/$name"
}
export -f board_dev_link
