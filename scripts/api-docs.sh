#!/usr/bin/env bash
# Renders the API reference of the public headers (cmake/PublicHeaders.cmake) with Doxygen into
# HTML: scripts/api-docs.sh [OUTPUT_DIR] (default build/api; open OUTPUT_DIR/html/index.html).
# Fails when Doxygen warns, so that CI keeps the reference free of broken documentation.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/api}")
mkdir -p "$out"
headers=$(sed -n '/^set(QM_PUBLIC_HEADERS/,/)/ s/^ *\([a-z0-9_/]*\.h\))\{0,1\}$/\1/p' \
  cmake/PublicHeaders.cmake | sed 's|^|'"$PWD"'/|' | tr '\n' ' ')
[ -n "$headers" ] || { echo "api-docs: no headers in cmake/PublicHeaders.cmake" >&2; exit 1; }
warnings="$out/warnings.txt"
{
  cat docs/api/Doxyfile
  echo "INPUT = $headers"
  echo "OUTPUT_DIRECTORY = $out"
  echo "WARN_LOGFILE = $warnings"
} | QM_SOURCE_DIR="$PWD" doxygen -
if [ -s "$warnings" ]; then
  cat "$warnings" >&2
  echo "api-docs: Doxygen warned ($(wc -l <"$warnings") lines); the reference is in $out/html" >&2
  exit 1
fi
echo "api-docs: $out/html/index.html"
