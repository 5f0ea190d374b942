#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Safe to run again: apt skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config clang-format git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libabsl-dev libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
  libsqlite3-dev libzip-dev libzstd-dev zstd zlib1g-dev libicu-dev libfmt-dev libspdlog-dev
  libcli11-dev libxxhash-dev xxhash libpugixml-dev
  libfreetype-dev fonts-dejavu-core liblua5.4-dev lua5.4 openjdk-17-jdk-headless
  openssl curl nginx-light zip unzip clang-14 libclang-rt-14-dev graphviz chromium
  g++-aarch64-linux-gnu qemu-user
  ceph-mon ceph-osd radosgw ceph-common varnish rclone awscli
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
