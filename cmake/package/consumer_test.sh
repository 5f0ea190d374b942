#!/usr/bin/env bash
# Consumer tests of the CMake package, run by CTest (label "consumer"):
#   consumer_test.sh installed BUILD_DIR SOURCE_DIR
#     installs BUILD_DIR into a staged prefix (nothing may land outside it), builds
#     examples/host (the example game module and a tiny host) and examples/game_module alone with
#     only find_package(quillmere), compiles the host once more through pkg-config, then packs
#     the game with the installed quillmere and plays it from a loopback remote root with
#     `quillmere run` and with the host; checks that no private key is installed, that the
#     installed tool finds its settings through a link and names the file when they are gone.
#   consumer_test.sh subdirectory BUILD_DIR SOURCE_DIR
#     builds examples/host with the source tree added through add_subdirectory() (tests,
#     benchmarks and examples off), then plays the game with that host.
# The build's own compiler, toolchain file and sysroot come in QM_CONSUMER_CXX,
# QM_CONSUMER_TOOLCHAIN and QM_CONSUMER_SYSROOT, and QM_CONSUMER_EMULATOR runs the programs built
# for another architecture (qemu-user).
set -euo pipefail
mode="$1"
build="$(cd "$2" && pwd)"
source="$(cd "$3" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-consumer.XXXXXX")"
server_pid=""
# The server gets five seconds to stop on SIGTERM before it is killed, so that a server that
# hangs while stopping cannot hang the test.
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "consumer test: $*" >&2; exit 1; }
jobs="$(nproc)"
cxx="${QM_CONSUMER_CXX:-c++}"
configure_args=(-G Ninja -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_COMPILER=$cxx")
[ -z "${QM_CONSUMER_TOOLCHAIN:-}" ] || configure_args+=("-DCMAKE_TOOLCHAIN_FILE=$QM_CONSUMER_TOOLCHAIN")
read -r -a run <<<"${QM_CONSUMER_EMULATOR:-}"

# Packs the example project with TOOL and MODULE (and any further pack options) into a package
# (hot-fix version 1) and a remote root (version 2), and serves the remote root on 127.0.0.1.
pack_and_serve() {
  local tool="$1" module="$2"
  shift 2
  "${run[@]}" "$tool" pack "$source/examples/project" -o "$work/package" --module "$module" "$@" >/dev/null
  "${run[@]}" "$tool" pack "$source/examples/project" --remote-root "$work/remote" --hot-version 2 \
    --module "$module" "$@" >/dev/null
  "${run[@]}" "$tool" serve "$work/remote" --port 0 --port-file "$work/port" >/dev/null &
  server_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  [ -s "$work/port" ] || fail "the server did not report its port"
  export QUILLMERE_REMOTE_ROOT="http://127.0.0.1:$(cat "$work/port")/"
}

# Runs a start on a fresh data directory and checks that the game ran to its summary and quit.
expect_game_played() {
  local name="$1"
  shift
  rm -rf "$work/data-$name"
  "${run[@]}" "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "$name did not end well"; }
  grep -q "example game: summary: hot-fix version 1 -> 2" "$work/$name.log" &&
    grep -q "the game quit" "$work/$name.log" ||
    { cat "$work/$name.log" >&2; fail "$name did not play the game to its end"; }
  echo "$name: the game played to its summary and quit"
}

case "$mode" in
installed)
  # Staged install: every file must land under the staged prefix, which then serves as a prefix
  # that was moved after installing.
  stage="$work/stage"
  DESTDIR="$stage" cmake --install "$build" --prefix /opt/quillmere >"$work/install.log"
  outside="$(find "$stage" -mindepth 1 -not -path "$stage/opt" -not -path "$stage/opt/quillmere" \
    -not -path "$stage/opt/quillmere/*")"
  [ -z "$outside" ] || fail "the install wrote outside its prefix: $outside"
  prefix="$stage/opt/quillmere"
  [ -f "$prefix/include/quillmere/engine/player.h" ] || fail "public headers are not installed"
  [ -f "$prefix/include/quillmere/launcher/quillmere_main_app.h" ] || fail "no launcher headers"
  stray="$(cd "$prefix/include" && find . -name '*_test*' -o -path '*testsupport*' -o -name '*.cpp')"
  [ -z "$stray" ] || fail "test files are installed: $stray"
  # The installed headers are the listed ones (cmake/PublicHeaders.cmake), no more and no fewer.
  listed="$(sed -n 's/^ *\([a-z0-9_/]*\.h\))\{0,1\}$/\1/p' "$source/cmake/PublicHeaders.cmake" | sort)"
  installed="$(cd "$prefix/include/quillmere" && find . -type f | sed 's|^\./||' | sort)"
  [ "$listed" = "$installed" ] ||
    fail "the installed headers are not the listed ones: $(diff <(echo "$listed") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
  # Every header an installed header includes in quotes is installed too.
  unresolved="$(cd "$prefix/include/quillmere" && grep -rhoE '^#include "[^"]+"' . |
    sed -E 's/^#include "(.*)"$/\1/' | sort -u | while read -r header; do
      [ -f "$header" ] || echo "$header"
    done)"
  [ -z "$unresolved" ] || fail "installed headers include headers that are not installed: $unresolved"
  for lib in libquillmere.so libquillmere_engine.so; do
    soname="$(readelf -d "$prefix/lib/$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ -n "$soname" ] && [ -e "$prefix/lib/$soname" ] || fail "$lib has no SONAME file ($soname)"
  done
  # The engine opens its back-end modules from beside itself when they are first needed.
  for module in curl freetype; do
    compgen -G "$prefix/lib/libquillmere_engine_$module.so.*" >/dev/null ||
      fail "the engine's $module module is not installed beside the engine library"
  done

  # quillmere_DIR names the package directly, since a cross build searches only its sysroot.
  cmake -S "$source/examples/host" -B "$work/host" "${configure_args[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -Dquillmere_DIR="$prefix/lib/cmake/quillmere" >"$work/configure.log" || { cat "$work/configure.log" >&2; fail "configure"; }
  cmake --build "$work/host" -j "$jobs" >"$work/build.log" || { cat "$work/build.log" >&2; fail "build"; }
  # The example module on its own, as docs/game-module.md builds a studio's module.
  cmake -S "$source/examples/game_module" -B "$work/module" "${configure_args[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -Dquillmere_DIR="$prefix/lib/cmake/quillmere" >"$work/module-configure.log" ||
    { cat "$work/module-configure.log" >&2; fail "configure of the module alone"; }
  cmake --build "$work/module" -j "$jobs" >"$work/module-build.log" ||
    { cat "$work/module-build.log" >&2; fail "build of the module alone"; }
  # The host compiled by hand from the pkg-config files alone.
  # A cross build takes the libraries the package requires from its sysroot.
  pc_env=("PKG_CONFIG_PATH=$prefix/lib/pkgconfig")
  sysroot_flags=()
  if [ -n "${QM_CONSUMER_SYSROOT:-}" ]; then
    pc_env+=("PKG_CONFIG_LIBDIR=$QM_CONSUMER_SYSROOT/usr/lib/$("$cxx" -print-multiarch)/pkgconfig:$QM_CONSUMER_SYSROOT/usr/share/pkgconfig")
    sysroot_flags=("--sysroot=$QM_CONSUMER_SYSROOT")
  fi
  pc="$(env "${pc_env[@]}" pkg-config --cflags --libs quillmere)" ||
    fail "pkg-config does not know quillmere"
  # shellcheck disable=SC2086
  "$cxx" "${sysroot_flags[@]}" -std=c++20 "$source/examples/host/host.cpp" -o "$work/pc-host" $pc \
    -Wl,-rpath,"$prefix/lib"
  if "${run[@]}" "$work/pc-host" >"$work/pc-host.log" 2>&1; then fail "the pkg-config host took no arguments"; fi
  grep -q usage "$work/pc-host.log" || { cat "$work/pc-host.log" >&2; fail "the pkg-config host does not run"; }

  tool="$prefix/bin/quillmere"
  module="$work/module/libquillmere_example_game.so"
  # No private key is installed, so the installed tool signs with the settings it is given.
  keys="$(find "$prefix" -name '*.pem')"
  [ -z "$keys" ] || fail "a private key is installed: $keys"
  # A link to the installed program still finds the settings of its prefix.
  ln -s "$tool" "$work/quillmere-link"
  "${run[@]}" "$work/quillmere-link" --version | grep -q "build settings $prefix/share/quillmere/build_settings.json" ||
    fail "the installed tool does not find the settings of its prefix through a link"
  pack_and_serve "$work/quillmere-link" "$module" --settings "$source/settings/build_settings.json"
  expect_game_played installed-run "$tool" run --package "$work/package" \
    --data "$work/data-installed-run" --frames 3600
  expect_game_played installed-host "$work/host/quillmere_example_host" "$work/package" \
    "$work/data-installed-host"

  # Without its settings the tool says which file it looked for, and --settings still works.
  mv "$prefix/share/quillmere" "$prefix/share/quillmere-away"
  if "${run[@]}" "$tool" pack "$source/examples/project" -o "$work/again" --module "$module" \
    >"$work/no-settings.log" 2>&1; then
    fail "pack ran without build settings"
  fi
  grep -q "no default build settings: $prefix/share/quillmere/build_settings.json" \
    "$work/no-settings.log" || { cat "$work/no-settings.log" >&2; fail "the error names no file"; }
  "${run[@]}" "$tool" pack "$source/examples/project" -o "$work/again" --module "$module" \
    --settings "$source/settings/build_settings.json" >/dev/null
  echo "installed tool: settings found beside it, through a link, or named with --settings"
  ;;
subdirectory)
  cmake -S "$source/examples/host" -B "$work/sub" "${configure_args[@]}" \
    -DQUILLMERE_SOURCE_DIR="$source" >"$work/configure.log" || { cat "$work/configure.log" >&2; fail "configure"; }
  for option in QM_BUILD_TESTS QM_BUILD_BENCH QM_BUILD_EXAMPLES QM_INSTALL; do
    grep -q "^$option:BOOL=OFF" "$work/sub/CMakeCache.txt" || fail "$option is not off"
  done
  cmake --build "$work/sub" -j "$jobs" >"$work/build.log" || { cat "$work/build.log" >&2; fail "build"; }
  pack_and_serve "$build/bin/quillmere" "$work/sub/game_module/libquillmere_example_game.so"
  expect_game_played subdirectory-host "$work/sub/quillmere_example_host" "$work/package" \
    "$work/data-subdirectory-host"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
