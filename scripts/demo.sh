#!/usr/bin/env bash
# The main job: builds the project, packs the example game in two versions (the shipped package,
# hot-fix version 1, and a remote root for hot-fix version 2 with a changed welcome text, level
# and downloadable content), shows what the update changes (quillmere diff) and writes the report
# page, serves two roots on 127.0.0.1 (a first one that has nothing, as a CDN in an outage
# answers, and the real one), and starts the launcher twice on a fresh data directory. The first
# start copies the base set out of the package and enters the game, whose update helper falls
# back to the second root, adopts version 2, downloads its bundles and closes the changed ones;
# the game then preloads a group, loads assets, plays a sound and runs a Lua script. The second
# start costs one 304 for the catalogue, nothing to download, and frees the stale bundles of
# version 1. Each server's request log is shown after each start. The servers are stopped however
# the script ends.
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
cmake --build --preset default -j "${QM_JOBS:-$(nproc)}"

rm -rf "$demo"
mkdir -p "$demo"

step "pack the shipped package: hot-fix version 1"
"$bin/quillmere" pack examples/project -o "$demo/package" --module "$module"

step "pack the next version as the remote root: hot-fix version 2"
cp -r examples/project "$demo/project-v2"
sed -i 's/"Meadow"/"Meadow in bloom"/' "$demo/project-v2/bundles/levels/Level1.json"
echo "Welcome to hot-fix 2 of the Quillmere example game." >"$demo/project-v2/bundles/texts/Welcome.txt"
sed -i 's/"Downloaded later"/"Arrived with hot-fix 2"/' "$demo/project-v2/bundles/dlc/Bonus.json"
# A larger asset in the downloadable content, so that its transfer takes a moment.
head -c $((256 * 1024)) /dev/urandom >"$demo/project-v2/bundles/dlc/Artwork.bin"
# Bundles that changed also get delta patches against the shipped package's copies.
"$bin/quillmere" pack "$demo/project-v2" --remote-root "$demo/remote" --hot-version 2 \
  --module "$module" --patch-from "$demo/package"

step "what a player on version 1 downloads to reach version 2"
"$bin/quillmere" diff "$demo/package" "$demo/remote"

step "the report page of version 2 against version 1"
"$bin/quillmere" report "$demo/remote" --against "$demo/package" -o "$demo/report.html"

step "serve two roots on 127.0.0.1: an empty mirror that fails, then the remote root"
mkdir -p "$demo/outage"
server_pids=()
stop_servers() {
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}
trap stop_servers EXIT
trap 'exit 130' INT TERM
# serve NAME DIR [OPTIONS]: starts a server whose port lands in $demo/NAME.port and whose request
# lines land in $demo/NAME.log.
serve() {
  local name=$1 dir=$2
  shift 2
  "$bin/quillmere" serve "$dir" --port 0 --port-file "$demo/$name.port" "$@" >"$demo/$name.log" &
  server_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$demo/$name.port" ] && return 0
    kill -0 "${server_pids[-1]}" 2>/dev/null || { echo "the $name server did not start" >&2; exit 1; }
    sleep 0.05
  done
  echo "the $name server did not report its port" >&2
  exit 1
}
serve outage "$demo/outage"
serve remote "$demo/remote" --throttle "$throttle"
outage_root="http://127.0.0.1:$(cat "$demo/outage.port")/"
remote_root="http://127.0.0.1:$(cat "$demo/remote.port")/"
export QUILLMERE_REMOTE_ROOT="$outage_root,$remote_root"
echo "roots, in order: $QUILLMERE_REMOTE_ROOT"

# The request lines each server logged since the last call.
shown_outage=0
shown_remote=0
show_requests() {
  local lines
  lines=$(wc -l <"$demo/outage.log")
  echo "--- requests at the failing mirror $outage_root"
  tail -n +$((shown_outage + 1)) "$demo/outage.log" | grep -v '^serving' || true
  shown_outage=$lines
  lines=$(wc -l <"$demo/remote.log")
  echo "--- requests at the remote root $remote_root"
  tail -n +$((shown_remote + 1)) "$demo/remote.log" | grep -v '^serving' || true
  shown_remote=$lines
}

# At 60 frames a second the limit is a minute; the game quits by itself well before.
run_game() {
  "$bin/quillmere" run --package "$demo/package" --data "$demo/data" --frames 3600
}

step "first start: fresh data directory (base set from the package, then the hot-fix download)"
run_game
show_requests

step "second start: warm data directory (a 304 for the catalogue, stale bundles of version 1 freed)"
run_game
show_requests

stop_servers

step "inspect the remote root"
"$bin/quillmere" inspect "$demo/remote" --svg "$demo/remote-graph.svg"
echo "dependency graph: $demo/remote-graph.svg"
echo "report page: $demo/report.html"
