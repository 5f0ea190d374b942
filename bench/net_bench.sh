#!/usr/bin/env bash
# Group downloads over a real network path: two network namespaces joined through vde2's
# wirefilter (40 ms each way, so an 80 ms round trip, 50 Mbit/s, and loss where a case asks),
# nginx in one serving the set over HTTP/1.1 and over HTTP/2 with TLS (a test certificate made
# here, which every client trusts through its own setting; no check is turned off), and in the
# other, rotated so that each round starts with a different one: our group download over both,
# three curl processes side by side, and `curl -Z --parallel-max 16` over HTTP/1.1 and HTTP/2.
# Cases: 2,000 x 16 KiB, 200 x 1 MiB, and 2,000 x 16 KiB with 1 % loss. Each figure is printed
# beside the limit (bytes over the bandwidth plus three round trips) and the best curl of the
# same round. Everything it made (namespaces, processes, files) goes when it ends.
#
#   bench/net_bench.sh [BUILD_DIR] [ROUNDS]      (as root; BUILD_DIR defaults to build/default)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
rounds=${2:-1}
fetch=$build/bin/net_group_fetch
for tool in vde_switch wirefilter nginx curl openssl ip; do
  command -v "$tool" >/dev/null || { echo "net_bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$fetch" ] || { echo "net_bench: build $fetch first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "net_bench: network namespaces need root" >&2; exit 1; }

delay_ms=40
band_bytes=6250000   # 50 Mbit/s
work=$(mktemp -d /tmp/qm-netbench.XXXXXX)
chmod 755 "$work"
tag=qmnb$$
srv=$tag-srv cli=$tag-cli mid=$tag-mid
server_ip=10.231.$(($$ % 200)).1 client_ip=10.231.$(($$ % 200)).2
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  [ -f "$work/switch.pid" ] && kill "$(cat "$work/switch.pid")" 2>/dev/null || true
  sleep 0.2
  for ns in "$srv" "$cli" "$mid"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The path: srv's veth and a tap on one bridge in mid, cli's veth and another tap on a second
# bridge; vde's hub holds the first tap and wirefilter carries frames between it and the second.
for ns in "$srv" "$cli" "$mid"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
ip link add "${tag}s0" type veth peer name "${tag}s1"
ip link add "${tag}c0" type veth peer name "${tag}c1"
ip link set "${tag}s0" netns "$srv"; ip link set "${tag}s1" netns "$mid"
ip link set "${tag}c0" netns "$cli"; ip link set "${tag}c1" netns "$mid"
ip -n "$srv" addr add "$server_ip/24" dev "${tag}s0"; ip -n "$srv" link set "${tag}s0" up
ip -n "$cli" addr add "$client_ip/24" dev "${tag}c0"; ip -n "$cli" link set "${tag}c0" up
ip netns exec "$mid" sh -e -c "
  ip tuntap add tapS mode tap; ip tuntap add tapC mode tap
  ip link add brS type bridge; ip link add brC type bridge
  ip link set ${tag}s1 master brS; ip link set tapS master brS
  ip link set ${tag}c1 master brC; ip link set tapC master brC
  for dev in ${tag}s1 ${tag}c1 tapS tapC brS brC; do ip link set \$dev up; done"
ip netns exec "$mid" vde_switch --daemon --hub --tap tapS --sock "$work/switch" \
  --pidfile "$work/switch.pid" </dev/null >"$work/switch.log" 2>&1

start_wire() {  # loss percentage
  if [ -n "${wire_pid:-}" ]; then kill "$wire_pid" 2>/dev/null || true; wait "$wire_pid" 2>/dev/null || true; fi
  # wirefilter reads its console from standard input: a pipe held open and silent keeps it running.
  [ -p "$work/wire.in" ] || { mkfifo "$work/wire.in"; exec 8<>"$work/wire.in"; }
  ip netns exec "$mid" wirefilter -v "$work/switch:tap://tapC" -d "$delay_ms" -b "$band_bytes" \
    -l "$1" <"$work/wire.in" >"$work/wire.log" 2>&1 &
  wire_pid=$!
  pids+=("$wire_pid")
  for _ in $(seq 50); do
    ip netns exec "$cli" curl -sf -m 2 -o /dev/null "http://$server_ip:8080/$(cd "$work/www" && ls | head -1)" && return 0
    sleep 0.1
  done
  echo "net_bench: no path through wirefilter" >&2; exit 1
}

# The set and the server.
"$fetch" write "$work/www" tiny 2000 16384
"$fetch" write "$work/www" small 200 1048576
chmod -R a+rX "$work/www"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=quillmere-bench" -addext "subjectAltName=IP:$server_ip" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
user root;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  http2_max_concurrent_streams 128;
  server {
    listen $server_ip:8080 reuseport;
    listen $server_ip:8443 ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
ip netns exec "$srv" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"

h1=http://$server_ip:8080
h2=https://$server_ip:8443

# Each client prints its seconds; every file must arrive whole.
run_ours() {  # base prefix count size
  ip netns exec "$cli" "$fetch" fetch "$1" "$work/ours" "$2" "$3" "$4" "$work/cert.pem" |
    sed -n 's/^seconds=\([0-9.]*\).*/\1/p'
}
curl_config() {  # base prefix count size processes index
  local i=0 name
  for name in $(cd "$work/www" && ls | grep "^$2[0-9]"); do
    if (((i++ % $5) == $6)); then printf 'url = "%s/%s"\noutput = "%s/out/%s"\n' "$1" "$name" "$work" "$name"; fi
  done
}
run_curl3() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  for p in 0 1 2; do curl_config "$1" "$2" "$3" "$4" 3 "$p" >"$work/c$p.cfg"; done
  local t0 t1
  t0=$(date +%s.%N)
  ip netns exec "$cli" sh -c "curl -sf -K $work/c0.cfg & curl -sf -K $work/c1.cfg & curl -sf -K $work/c2.cfg & wait"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
run_curlZ() {  # base prefix count size [--http2 --cacert ...]
  rm -rf "$work/out"; mkdir -p "$work/out"
  curl_config "$1" "$2" "$3" "$4" 1 0 >"$work/z.cfg"
  local extra=("${@:5}") t0 t1
  t0=$(date +%s.%N)
  ip netns exec "$cli" curl -sf --no-progress-meter -Z --parallel-max 16 "${extra[@]}" -K "$work/z.cfg"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

clients=(ours_h1 ours_h2 curl_x3 curl_Z16_h1 curl_Z16_h2)
run_client() {  # name prefix count size
  case $1 in
    ours_h1) run_ours "$h1" "$2" "$3" "$4" ;;
    ours_h2) run_ours "$h2" "$2" "$3" "$4" ;;
    curl_x3) run_curl3 "$h1" "$2" "$3" "$4" ;;
    curl_Z16_h1) run_curlZ "$h1" "$2" "$3" "$4" ;;
    curl_Z16_h2) run_curlZ "$h2" "$2" "$3" "$4" --http2 --cacert "$work/cert.pem" ;;
  esac
}

echo "# ${delay_ms} ms each way, $((band_bytes * 8 / 1000000)) Mbit/s; seconds per run"
for shape in "tiny 2000 16384 0" "small 200 1048576 0" "tiny 2000 16384 1"; do
  read -r prefix count size loss <<<"$shape"
  start_wire "$loss"
  limit=$(echo "scale=3; $count * $size / $band_bytes + 3 * 2 * $delay_ms / 1000" | bc)
  for ((round = 0; round < rounds; ++round)); do
    declare -A took=()
    for ((k = 0; k < ${#clients[@]}; ++k)); do
      name=${clients[$(((k + round) % ${#clients[@]}))]}
      took[$name]=$(run_client "$name" "$prefix" "$count" "$size")
    done
    best=$(printf '%s\n' "${took[curl_x3]}" "${took[curl_Z16_h1]}" "${took[curl_Z16_h2]}" | sort -g | head -1)
    for name in "${clients[@]}"; do
      printf '%-6s x %-7s loss %s%%  %-12s %8.2f s  limit %6.2f s (%.2fx)  best curl %6.2f s (%.2fx)\n' \
        "$count" "$size" "$loss" "$name" "${took[$name]}" "$limit" \
        "$(echo "${took[$name]} / $limit" | bc -l)" "$best" "$(echo "${took[$name]} / $best" | bc -l)"
    done
    unset took
  done
done
