#!/usr/bin/env bash
# Installs every build, test and test-bed dependency from Debian packages. Idempotent.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The board's build: Debian's cross g++ for 32-bit ARMv7, the armhf multiarch -dev
# packages of every library the project links (they install beside the amd64 ones),
# and qemu-user to run the armhf tests (no binfmt handler is registered). The
# emulator's loader finds the board's run-time libraries only in the multiarch root:
# the C++ and GCC run-time libraries are named here, as no -dev package pulls them in
# (the cross compiler's own copies are for linking only). scripts/test-armhf.sh
# checks that every library the board programs need is there.
dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
armhf="g++-arm-linux-gnueabihf qemu-user zlib1g-dev:armhf libcurl4-openssl-dev:armhf libnl-3-dev:armhf"
armhf+=" libnl-route-3-dev:armhf libc-ares-dev:armhf libstb-dev:armhf libgtest-dev:armhf libgmock-dev:armhf"
armhf+=" libstdc++6:armhf libgcc-s1:armhf"
echo "setup-deps: apt-get update"
$SUDO apt-get update -qq
echo "setup-deps: apt-get install (build, test, test-bed and armhf packages)"
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $armhf build-essential cmake g++ pkg-config zlib1g-dev libcurl4-openssl-dev libc-ares-dev libnl-3-dev libnl-route-3-dev libstb-dev libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev busybox udhcpc udhcpd iproute2 iputils-ping libcap2-bin util-linux procps python3 >/dev/null
