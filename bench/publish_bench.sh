#!/usr/bin/env bash
# Publishing 2,000 bundles (about 200 MiB) to a real S3 server (a one-node RADOS Gateway on
# 127.0.0.1), timed by farm-bench against `aws s3 sync` and `rclone copy` to the same server in
# the same run, each run into a fresh prefix; then the same three with everything already there
# (what a publish of an unchanged root costs). Usage: bench/publish_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build/default}
runs=${2:-3}
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
access=QMBENCHACCESS
secret=qm-bench-secret-loopback-only
cleanup() {
  "$source_dir/testsupport/radosgw.sh" stop "$work/cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== making a project of 2,000 bundles of 100 KiB"
cp -r "$source_dir/examples/project" "$work/project"
python3 - "$work/project" <<'PY'
import json, os, sys
root = sys.argv[1]
path = os.path.join(root, "quillmere-project.json")
project = json.load(open(path))
project.pop("settings", None)
bundles = []
for i in range(2000):
    folder = os.path.join("bundles", "bench", "b%04d" % i)
    os.makedirs(os.path.join(root, folder))
    with open(os.path.join(root, folder, "data.bin"), "wb") as out:
        out.write(os.urandom(100 * 1024))
    bundles.append({"name": "resources_bench%04d" % i, "folder": folder})
project["groups"].append({"name": "bench", "inPackage": False, "bundles": bundles})
json.dump(project, open(path, "w"))
PY
"$build/bin/quillmere" pack "$work/project" --remote-root "$work/root" \
  --module "$build/lib/libquillmere_example_game.so" --allow-development-keys > /dev/null
echo "root: $(ls "$work/root" | wc -l) files, $(du -sm "$work/root" | cut -f1) MiB"

echo "== starting the RADOS Gateway on 127.0.0.1:$port"
QM_MEMSTORE_BYTES=$((16 << 30)) "$source_dir/testsupport/radosgw.sh" start "$work/cluster" \
  "$port" "$access" "$secret"
endpoint=http://127.0.0.1:$port
empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
curl -sf -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" --user "$access:$secret" \
  -H "x-amz-content-sha256: $empty" "$endpoint/bench" > /dev/null

unset AWS_CA_BUNDLE AWS_PROFILE
export AWS_ACCESS_KEY_ID=$access AWS_SECRET_ACCESS_KEY=$secret AWS_REGION=us-east-1
export AWS_ENDPOINT_URL=$endpoint AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Ceph
export RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=$access RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=$secret
export RCLONE_CONFIG_BENCH_ENDPOINT=$endpoint RCLONE_CONFIG_BENCH_REGION=us-east-1
export RCLONE_CONFIG=/dev/null
# Each run goes to a prefix of its own, so every run uploads everything. (Debian's aws 2.9 does not
# read AWS_ENDPOINT_URL, hence its --endpoint-url.)
quill="$build/bin/quillmere publish $work/root s3://bench/q\$(date +%s%N) -q"
echo "== quillmere publish against aws s3 sync, into an empty prefix"
farm-bench -n "$runs" --warmup 0 \
  --vs "sh -c '/usr/bin/aws --endpoint-url $endpoint s3 sync --only-show-errors $work/root s3://bench/a\$(date +%s%N)'" \
  -- sh -c "$quill"
echo "== quillmere publish against rclone copy, into an empty prefix"
farm-bench -n "$runs" --warmup 0 \
  --vs "sh -c 'rclone copy $work/root bench:bench/r\$(date +%s%N)'" -- sh -c "$quill"

echo "== the same with everything already there"
"$build/bin/quillmere" publish "$work/root" s3://bench/same -q
/usr/bin/aws --endpoint-url $endpoint s3 sync --only-show-errors "$work/root" s3://bench/same-aws
rclone copy "$work/root" bench:bench/same-rclone
farm-bench -n "$runs" --warmup 0 \
  --vs "/usr/bin/aws --endpoint-url $endpoint s3 sync --only-show-errors $work/root s3://bench/same-aws" -- \
  "$build/bin/quillmere" publish "$work/root" s3://bench/same -q
farm-bench -n "$runs" --warmup 0 --vs "rclone copy $work/root bench:bench/same-rclone" -- \
  "$build/bin/quillmere" publish "$work/root" s3://bench/same -q
