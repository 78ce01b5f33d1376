#!/usr/bin/env bash
# Proves the README's commands on a machine with nothing installed: makes a minimal
# Debian 12 (bookworm) root file system with debootstrap in a temporary folder, clones
# this checkout's committed state into it and runs there, as root:
#   scripts/setup-deps.sh, scripts/test.sh quick, scripts/test.sh armhf
# Not part of CI: it downloads about a gigabyte of packages from the Debian mirror that
# this machine's own apt sources name, and takes about half an hour.
#   scripts/fresh-machine-check.sh         (as root; RTU_JOBS as for scripts/test.sh)
# Everything runs in a mount and PID namespace of its own: the root file system's
# mounts (/proc, /sys, /dev) and every process started there end with it, however the
# check ends (Ctrl-C included); then the temporary folder is removed. The tests make
# their own namespaces inside, as on any machine, and run without the right to set the
# clock; /sys and /proc/sys are read-only to them outside their sandbox.
# Output: here and in build/fresh-machine-check.log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=bookworm

say() { echo "fresh-machine: $*"; }
die() { say "$*" >&2; exit 1; }

# The parts of this machine's apt sources that serve `suite`: "URI SUITE" per line,
# from one-line (.list) and deb822 (.sources) files alike.
apt_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while (i <= NF && $i !~ /\]$/) i++; if ($2 ~ /^\[/) i++
                           print $i, $(i + 1) }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             { types = uris = suites = ""; enabled = 1
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^Types:/) types = $i
                   else if ($i ~ /^URIs:/) uris = $i
                   else if ($i ~ /^Suites:/) suites = $i
                   else if ($i ~ /^Enabled: *no/) enabled = 0 }
               if (!enabled || types !~ /[ :]deb( |$)/) next
               n = split(uris, u, " "); m = split(suites, s, " ")
               for (a = 2; a <= n; a++) for (b = 2; b <= m; b++) print u[a], s[b] }' "$f"
    done
}

# The inner part, in the namespaces made below: ROOTFS is the folder to fill.
inside() {  # rootfs log
    fs=$1  # global: the exit trap below unmounts under it
    local log=$2 mirror security
    mirror=$(apt_sources | awk -v s="$suite" '$2 == s { print $1; exit }')
    security=$(apt_sources | awk -v s="$suite-security" '$2 == s { print $1; exit }')
    [ -n "$mirror" ] || die "no \"$suite\" in this machine's apt sources: no mirror to take"

    # Every mount below is this namespace's; unmounted here too, in reverse, on any exit.
    unmount_all() {
        findmnt -rn -o TARGET | awk -v p="$fs" 'index($0, p) == 1' | sort -r |
            while read -r m; do umount -l "$m" 2>/dev/null || true; done
    }
    trap unmount_all EXIT

    say "debootstrap $suite (minbase) from $mirror (log: $log)"
    local t=$SECONDS
    debootstrap --variant=minbase "$suite" "$fs" "$mirror" >>"$log" 2>&1 ||
        { tail -n 20 "$log"; die "debootstrap failed (log: $log)"; }
    say "root file system ready in $((SECONDS - t)) s ($(du -sh "$fs" | cut -f1))"

    # What a machine's installer leaves beside the base system: apt sources (as this
    # machine's, Debian's only), name resolution. No package may start its service
    # here: it would run in this machine's network (a DHCP server on its uplink).
    printf '#!/bin/sh\nexit 101\n' >"$fs/usr/sbin/policy-rc.d"
    chmod 755 "$fs/usr/sbin/policy-rc.d"
    {
        echo "deb $mirror $suite main"
        echo "deb $mirror $suite-updates main"
        [ -z "$security" ] || echo "deb $security $suite-security main"
    } >"$fs/etc/apt/sources.list"
    cp -L /etc/resolv.conf "$fs/etc/resolv.conf"
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$fs/etc/hosts"

    say "cloning the checkout's committed state ($(git -C "$root" rev-parse --short HEAD)) to /src/rtubase"
    [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
        say "note: uncommitted changes of the checkout are not part of the check"
    git clone -q --no-hardlinks "$root" "$fs/src/rtubase"
    git -C "$fs/src/rtubase" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"

    # The root must be a mount point (the sandbox makes "/" private in its namespace);
    # /proc of this PID namespace; /sys and /proc/sys read-only (the sandbox mounts a
    # sysfs of its own network namespace and makes what it writes writable); /dev with
    # its mounts (pseudo-terminals, shared memory) from this machine.
    mount --bind "$fs" "$fs"
    mount -t proc proc "$fs/proc"
    mount --bind "$fs/proc/sys" "$fs/proc/sys"
    mount -o remount,bind,ro "$fs/proc/sys"
    mount -t sysfs -o ro sysfs "$fs/sys"
    mount --rbind /dev "$fs/dev"

    local status=0 step
    for step in "scripts/setup-deps.sh" "capsh --drop=cap_sys_time -- -c 'scripts/test.sh quick'" \
            "capsh --drop=cap_sys_time -- -c 'scripts/test.sh armhf'"; do
        say "step: $step"
        t=$SECONDS
        if chroot "$fs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
                PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
                ${RTU_JOBS:+RTU_JOBS=$RTU_JOBS} /bin/bash -c "cd /src/rtubase && $step"; then
            say "step passed in $(((SECONDS - t) / 60))m$(printf %02d $(((SECONDS - t) % 60)))s: $step"
        else
            say "step FAILED after $(((SECONDS - t) / 60))m$(printf %02d $(((SECONDS - t) % 60)))s: $step"
            status=1
            [ "$step" != scripts/setup-deps.sh ] || break
        fi
    done
    return "$status"
}

if [ "${1:-}" = --inside ]; then
    inside "$2" "$3"
    exit
fi

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mounts)"
if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap (a tool of this check only)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi
mkdir -p "$root/build"
log=$root/build/fresh-machine-check.log
: >"$log"
exec > >(tee -a "$log") 2>&1

tmp=$(mktemp -d "${TMPDIR:-/var/tmp}/rtu-fresh-machine.XXXXXX")
inner=""
cleanup() {
    local rc=$?
    trap - EXIT INT TERM HUP
    if [ -n "$inner" ] && kill -0 "$inner" 2>/dev/null; then
        # unshare hands SIGKILL to its child, the namespace's first process: every
        # process of the namespace ends with it, and the mounts with the last one.
        kill -s TERM "$inner" 2>/dev/null || true
        wait "$inner" 2>/dev/null || true
    fi
    # None of the namespace's mounts is seen here; should one be, it goes first.
    findmnt -rn -o TARGET | awk -v p="$tmp" 'index($0, p) == 1' | sort -r |
        while read -r m; do umount -l "$m" 2>/dev/null || true; done
    rm -rf --one-file-system "$tmp"
    say "removed $tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start=$SECONDS
say "in $tmp (removed at the end)"
set +e
unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc \
    "$root/scripts/fresh-machine-check.sh" --inside "$tmp/root" "$log" &
inner=$!
wait "$inner"
rc=$?
inner=""
set -e
took=$((SECONDS - start))
say "took $((took / 60))m$(printf %02d $((took % 60)))s; $([ "$rc" -eq 0 ] && echo passed || echo FAILED) (log: $log)"
exit "$rc"
