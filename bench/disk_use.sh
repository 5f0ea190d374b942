#!/usr/bin/env bash
# Disk use of one update: the example game, and the same game with a base set grown to about
# 200 MiB, each packed as version 1 (the package) and version 2 (a remote root whose welcome text
# and level changed), then started on a fresh data directory three times: offline (the base set
# comes out of the package), against version 2 (the update) and once more (warm; the clean-up
# runs). After each start it prints the data directory's use as du counts it (a file with two
# names once) beside what the same names would take as separate copies (du --count-links), which
# is what the hot-fix directories took before they shared files. As root with Debian's xfsprogs,
# the large set runs once more on an XFS image with copy-on-write clones, where the package's
# copies are clones too, and the file system's own count of used blocks is printed beside du's.
# Usage:
#   bench/disk_use.sh [BUILD_DIR] [MiB of the large set]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-./build/default}
large_mib=${2:-200}
tool=$build/bin/quillmere
module=$build/lib/libquillmere_example_game.so
work=$(mktemp -d)
server_pid=
mounted=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$mounted" ]; then umount -l "$mounted" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

kib() { du -sk "$@" | cut -f1; }
# The KiB in use on the file system that holds $1, as the file system counts them.
used_kib() {
  sync
  df -k --output=used "$1" | tail -1 | tr -d ' '
}

# serve DIR: serves DIR on a free loopback port and sets $root to its address.
serve() {
  rm -f "$work/port"
  "$tool" serve "$1" --port 0 --port-file "$work/port" --quiet >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  root="http://127.0.0.1:$(cat "$work/port")/"
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# measure NAME PROJECT [PARENT]: packs PROJECT twice into PARENT/NAME (PARENT: the work folder)
# and prints the use after each of the three starts.
measure() {
  local name=$1 project=$2 dir=${3:-$work}/$1
  mkdir -p "$dir"
  "$tool" pack "$project" -o "$dir/package" --module "$module" >/dev/null 2>&1
  cp -r "$project" "$dir/v2"
  echo "Welcome to hot-fix 2." >"$dir/v2/bundles/texts/Welcome.txt"
  sed -i 's/"Meadow"/"Meadow in bloom"/' "$dir/v2/bundles/levels/Level1.json"
  "$tool" pack "$dir/v2" --remote-root "$dir/remote" --hot-version 2 --module "$module" \
    >/dev/null 2>&1
  mkdir -p "$dir/empty"
  printf '%-8s package %8d KiB\n' "$name" "$(kib "$dir/package")"
  local before
  before=$(used_kib "$dir")
  local start
  for start in offline update warm; do
    if [ "$start" = offline ]; then serve "$dir/empty"; else serve "$dir/remote"; fi
    QUILLMERE_REMOTE_ROOT=$root "$tool" run --package "$dir/package" --data "$dir/data" \
      --frames 3000 --fps 300 >/dev/null 2>&1
    stop_server
    local hot=$dir/data/HotFix
    printf '%-8s after the %-7s start: data %8d KiB on disk, %8d KiB as separate copies '\
'(cur %d KiB, last %d KiB)\n' "$name" "$start" "$(kib "$dir/data")" \
      "$(du -sk --count-links "$dir/data" | cut -f1)" "$(kib "$hot/cur")" "$(kib "$hot/last")"
    if [ -n "${3:-}" ]; then
      printf '%-8s   the file system counts %d KiB more in use than before the first start\n' \
        "$name" "$(($(used_kib "$dir") - before))"
    fi
  done
}

measure example examples/project

# The large set: the example with incompressible assets added to a bundle of the base group.
large=$work/large-project
cp -r examples/project "$large"
for i in $(seq 1 "$large_mib"); do
  head -c $((1024 * 1024)) /dev/urandom >"$large/bundles/sounds/Noise$i.bin"
done
measure large "$large"

if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/mkfs.xfs ]; then
  image=$work/xfs.img
  truncate -s $(((large_mib * 4 + 512) << 20)) "$image"
  /usr/sbin/mkfs.xfs -q -m reflink=1 "$image"
  mkdir -p "$work/xfs"
  mount -o loop "$image" "$work/xfs"
  mounted=$work/xfs
  measure large-cow "$large" "$work/xfs"
fi
