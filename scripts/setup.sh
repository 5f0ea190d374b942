#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Safe to run again: apt skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# The libraries come from one list that the ARM64 sysroot shares.
source "$(dirname "$0")/libraries.sh"
PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config clang-format git
  "${LIBRARIES[@]}"
  zstd xxhash fonts-dejavu-core lua5.4 fuse3
  openssl curl nginx-light zip unzip clang-14 libclang-rt-14-dev graphviz chromium doxygen
  g++-aarch64-linux-gnu qemu-user
  ceph-mon ceph-osd radosgw ceph-common varnish rclone awscli
  vde2 bc iproute2 xfsprogs
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
