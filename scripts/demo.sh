#!/usr/bin/env bash
# Builds the project and runs the main job: packs the example project with the example game's
# module, then starts the launcher on a fresh data directory and again on the warm one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default
cmake --build --preset default -j "$(nproc)"
bin=./build/default/bin
demo=./build/default/demo
rm -rf "$demo"
"$bin/quillmere" pack examples/project -o "$demo/package" \
  --module ./build/default/lib/libquillmere_example_game.so
echo "--- first start (fresh data directory)"
"$bin/quillmere" run --package "$demo/package" --data "$demo/data" --frames 600
echo "--- second start (warm data directory)"
"$bin/quillmere" run --package "$demo/package" --data "$demo/data" --frames 600
