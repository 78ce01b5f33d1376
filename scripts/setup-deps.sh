#!/usr/bin/env bash
# Installs every build, test and test-bed dependency from Debian packages. Idempotent.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends build-essential cmake g++ pkg-config zlib1g-dev libcurl4-openssl-dev libc-ares-dev libnl-3-dev libnl-route-3-dev libstb-dev libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev busybox udhcpc udhcpd iproute2 iputils-ping libcap2-bin util-linux procps python3 >/dev/null
