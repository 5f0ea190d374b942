#!/usr/bin/env bash
# The main job: builds the project, packs the example game in two versions (the shipped package,
# hot-fix version 1, and a remote root for hot-fix version 2 with a changed level and changed
# downloadable content), serves the remote root on 127.0.0.1, and starts the launcher twice on a
# fresh data directory. The first start copies the base set out of the package and enters the
# game, which adopts version 2, downloads its bundles, preloads a group, loads assets, plays a
# sound and runs a Lua script; the second start takes the warm path with nothing to download.
# The server is stopped however the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

build=./build/default
bin=$build/bin
module=$build/lib/libquillmere_example_game.so
demo=$build/demo
# The remote root is throttled so that the download's progress can be watched.
throttle=$((128 * 1024))

step() { printf '\n=== %s\n' "$*"; }

step "build (cmake preset default)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

rm -rf "$demo"
mkdir -p "$demo"

step "pack the shipped package: hot-fix version 1"
"$bin/quillmere" pack examples/project -o "$demo/package" --module "$module"

step "pack the next version as the remote root: hot-fix version 2"
cp -r examples/project "$demo/project-v2"
sed -i 's/"Meadow"/"Meadow in bloom"/' "$demo/project-v2/bundles/levels/Level1.json"
sed -i 's/"Downloaded later"/"Arrived with hot-fix 2"/' "$demo/project-v2/bundles/dlc/Bonus.json"
# A larger asset in the downloadable content, so that its transfer takes a moment.
head -c $((256 * 1024)) /dev/urandom >"$demo/project-v2/bundles/dlc/Artwork.bin"
"$bin/quillmere" pack "$demo/project-v2" --remote-root "$demo/remote" --hot-version 2 \
  --module "$module"

step "serve the remote root on 127.0.0.1"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM
"$bin/quillmere" serve "$demo/remote" --port 0 --port-file "$demo/port" --throttle "$throttle" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$demo/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the server did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$demo/port" ] || { echo "the server did not report its port" >&2; exit 1; }
export QUILLMERE_REMOTE_ROOT="http://127.0.0.1:$(cat "$demo/port")/"

# At 60 frames a second the limit is a minute; the game quits by itself well before.
run_game() {
  "$bin/quillmere" run --package "$demo/package" --data "$demo/data" --frames 3600
}

step "first start: fresh data directory (base set from the package, then the hot-fix download)"
run_game

step "second start: warm data directory (nothing left to download)"
run_game

stop_server

step "inspect the remote root"
"$bin/quillmere" inspect "$demo/remote" --svg "$demo/remote-graph.svg"
echo "dependency graph: $demo/remote-graph.svg"
