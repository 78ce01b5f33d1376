# Board piece "gpio": the sysfs GPIO class as plain files on a tmpfs over /sys/class
# (/sys/class/net is bound back from a sysfs mounted inside the sandbox, so it shows
# the sandbox's own links, not the machine's). "export" and "unexport"
# are plain files that keep what was written last; pre-made lines have "direction"
# ("in") and "value" ("0"). The kernel would make gpioN on export; here the lines
# exist from the start, so a write reaches its file whatever the order.
#
# Defines:  board_gpio_line N     makes /sys/class/gpio/gpioN/{direction,value}
# Lines made here: 116 (modem power), and those in BOARD_GPIO_LINES (blank-separated).
if [ "${BOARD_GPIO_TMPFS:-}" != 1 ]; then
    mkdir -p "$SANDBOX_DIR/sysfs"
    mount -t sysfs sysfs "$SANDBOX_DIR/sysfs"
    mount -t tmpfs -o mode=0755 tmpfs /sys/class
    mkdir -p /sys/class/net /sys/class/gpio
    mount --bind "$SANDBOX_DIR/sysfs/class/net" /sys/class/net
    : >/sys/class/gpio/export
    : >/sys/class/gpio/unexport
    export BOARD_GPIO_TMPFS=1
fi

board_gpio_line() {
    local d=/sys/class/gpio/gpio$1
    mkdir -p "$d"
    printf 'in' >"$d/direction"
    printf '0' >"$d/value"
}
export -f board_gpio_line

for _line in 116 ${BOARD_GPIO_LINES:-}; do board_gpio_line "$_line"; done
