#!/usr/bin/env bash
# Starts a one-node Ceph cluster (a monitor, one OSD on memstore) and its RADOS Gateway on
# 127.0.0.1, entirely below DIR, for tests and benchmarks that need a real S3 server:
#   testsupport/radosgw.sh start DIR PORT ACCESS_KEY SECRET_KEY   # returns once PUTs work
# The gateway listens on PORT and the other daemons on PORT+1 to PORT+40, which must be free.
#   testsupport/radosgw.sh stop DIR
# QM_MEMSTORE_BYTES sizes the in-memory object store (2 GiB by default).
# Daemons log into DIR, never to the caller's output, and are stopped by the PIDs in DIR/pids.
set -euo pipefail

command=$1
dir=$2

stop() {
  if [ -f "$dir/pids" ]; then
    # The cluster lives in memory and in DIR, so nothing is lost by not waiting for the
    # gateway's own shutdown, which takes seconds.
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$dir/pids"
    sleep 0.3
    while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done < "$dir/pids"
    while read -r pid; do
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    done < "$dir/pids"
    rm -f "$dir/pids"
  fi
}

if [ "$command" = stop ]; then stop; exit 0; fi

port=$3
access=$4
secret=$5
rm -rf "$dir"
mkdir -p "$dir/mon" "$dir/osd" "$dir/run" "$dir/log"
fsid=$(cat /proc/sys/kernel/random/uuid)
# Each cluster gets ports of its own, so that several test processes can run side by side.
mon_port=$((port + 1))
ms_min=$((port + 2))
ms_max=$((port + 40))
conf=$dir/ceph.conf
cat > "$conf" <<CONF
[global]
fsid = $fsid
mon host = 127.0.0.1:$mon_port
public addr = 127.0.0.1
ms bind port min = $ms_min
ms bind port max = $ms_max
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
pid file = $dir/run/\$name.pid
keyring = $dir/keyring
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
mon allow pool size one = true
mon allow pool delete = true
paxos propose interval = 0.1
osd objectstore = memstore
memstore device bytes = ${QM_MEMSTORE_BYTES:-2147483648}
osd data = $dir/osd
mon data = $dir/mon
osd crush chooseleaf type = 0
[mon.a]
mon addr = 127.0.0.1:$mon_port
[client.rgw.test]
auth client required = none
ms mon client mode = crc
rgw frontends = beast endpoint=127.0.0.1:$port
rgw data = $dir/rgw
rgw dns name = 127.0.0.1
CONF
mkdir -p "$dir/rgw"
: > "$dir/pids"
# A start that fails half-way leaves no daemon behind.
trap 'status=$?; [ "$status" -eq 0 ] || stop; exit "$status"' EXIT
log() { echo "$@" >> "$dir/log/start.log"; }

# Waits for a condition while the daemon PID lives, for at most 60 s in all, so that a daemon that
# could not start (a port taken) ends the start at once instead of a long run of time-outs.
deadline=$((SECONDS + 60))
wait_for() {
  local pid=$1
  shift
  until "$@" >> "$dir/log/start.log" 2>&1; do
    kill -0 "$pid" 2>/dev/null || { log "a daemon ended while starting: see $dir/log"; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { log "the cluster did not start in 60 s"; exit 1; }
    sleep 0.1
  done
}
ceph() { command ceph -c "$conf" --connect-timeout 3 "$@"; }
one_osd_up() { ceph osd stat | grep -q "1 up"; }
answers() { curl -s -o /dev/null "http://127.0.0.1:$port/"; }

monmaptool --create --clobber --fsid "$fsid" --add a "127.0.0.1:$mon_port" "$dir/monmap" \
  >> "$dir/log/start.log" 2>&1
ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/monmap" >> "$dir/log/start.log" 2>&1
ceph-mon -c "$conf" -i a -f >> "$dir/log/mon.out" 2>&1 &
mon=$!
echo "$mon" >> "$dir/pids"
wait_for "$mon" ceph mon stat
osd_uuid=$(cat /proc/sys/kernel/random/uuid)
osd_id=$(ceph osd new "$osd_uuid" 2>> "$dir/log/start.log")
ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >> "$dir/log/start.log" 2>&1
ceph-osd -c "$conf" -i "$osd_id" -f >> "$dir/log/osd.out" 2>&1 &
osd=$!
echo "$osd" >> "$dir/pids"
wait_for "$osd" one_osd_up
radosgw -c "$conf" -n client.rgw.test -f >> "$dir/log/rgw.out" 2>&1 &
rgw=$!
echo "$rgw" >> "$dir/pids"
wait_for "$rgw" answers
radosgw-admin -c "$conf" -n client.rgw.test user create --uid=test --display-name=test \
  --access-key="$access" --secret-key="$secret" >> "$dir/log/start.log" 2>&1
answers || { log "radosgw does not answer"; exit 1; }
