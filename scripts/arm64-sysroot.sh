#!/usr/bin/env bash
# Builds a private sysroot of Debian's arm64 packages for the ARM64 cross build
# (cmake/aarch64-linux-gnu.cmake) without changing the host's packages or its apt and dpkg state:
# a private apt state resolves the closure of the packages below for arm64 from the host's own
# sources, `apt-get download` fetches them, each is unpacked into the sysroot with dpkg-deb (no
# maintainer scripts run), and absolute symbolic links are made relative so that they resolve
# inside the sysroot. Usage: scripts/arm64-sysroot.sh [SYSROOT] (default build/arm64-sysroot).
# Run again, it keeps a finished sysroot of the same package list.
set -euo pipefail
cd "$(dirname "$0")/.."
sysroot=$(realpath -m "${1:-${QM_ARM64_SYSROOT:-build/arm64-sysroot}}")
# The libraries the build links (scripts/libraries.sh, shared with the host's set-up) and the C
# and C++ runtime's development files; the header-only and architecture-independent ones come
# along so that the build finds everything inside.
source scripts/libraries.sh
PACKAGES=(libc6-dev libstdc++-12-dev libgcc-12-dev "${LIBRARIES[@]}")
stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${PACKAGES[*]}" ]; then
  echo "arm64 sysroot ready: $sysroot"
  exit 0
fi

work="$sysroot.apt"
rm -rf "$sysroot" "$work"
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs"
touch "$work/status"
APT=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Dir::State="$work"
     -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status"
     -o Dir::Cache="$work" -o Dir::Cache::archives="$work/archives" -o Debug::NoLocking=1
     -o APT::Sandbox::User=root -o APT::Get::AllowUnauthenticated=false -q)
apt-get "${APT[@]}" update >/dev/null
# The closure of hard dependencies; virtual packages (shown as <name>) are provided by real ones
# that the closure holds too.
mapfile -t closure < <(apt-cache "${APT[@]}" depends --recurse --no-recommends --no-suggests \
  --no-conflicts --no-breaks --no-replaces --no-enhances "${PACKAGES[@]}" |
  grep -v '^ ' | grep -v '^<' | sed 's/:arm64$//' | sort -u)
echo "arm64 sysroot: downloading ${#closure[@]} packages"
(cd "$work/debs" && apt-get "${APT[@]}" download "${closure[@]}" >/dev/null)

# Debian 12 merges /bin, /sbin and /lib into /usr; packages that still ship under the old names
# land in /usr through these links.
mkdir -p "$sysroot/usr/bin" "$sysroot/usr/sbin" "$sysroot/usr/lib"
for dir in bin sbin lib; do ln -s "usr/$dir" "$sysroot/$dir"; done
for deb in "$work"/debs/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$sysroot" --keep-directory-symlink
done
# An absolute link points into the host; it must point into the sysroot.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" ;;
  esac
done < <(find "$sysroot" -type l -print0)
rm -rf "$work"
echo "${PACKAGES[*]}" >"$stamp"
echo "arm64 sysroot ready: $sysroot ($(du -sh "$sysroot" | cut -f1))"
