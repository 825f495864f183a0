#!/usr/bin/env bash
# Frames lost between the kernel and the line monitor on the loopback
# adapter at 10,000 frames a second (bench_nic_live_loss; RATE=N for another
# rate), counted against tcpdump capturing the same traffic alongside:
# tcpdump's count of DNP3 frames (segments with payload, 10 octets each) and
# its own kernel drops, Kestrix's frames seen and its loss notices. Needs root (or CAP_NET_RAW on
# both programs). Builds an optimised bench_nic_live_loss first unless a
# build folder that holds one is given.
#
#   bench/nic_live_loss.sh [seconds] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
SECONDS_OF_TRAFFIC=${1:-10}
build=${2:-build/bench}
if [ -z "${2:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=ON >/dev/null
  cmake --build "$build" --target bench_nic_live_loss -j"${JOBS:-2}" >/dev/null
fi
command -v tcpdump >/dev/null || { echo "tcpdump is not installed (Debian package tcpdump)" >&2; exit 1; }

port=$(/usr/bin/python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])")
dump=$(mktemp --suffix=.pcap)
log=$(mktemp)
trap 'rm -f "$dump" "$log"' EXIT

tcpdump -i lo -n -B 65536 -w "$dump" "tcp port $port" 2>"$log" &
dumper=$!
sleep 1
KX_NIC_LIVE_SECONDS=$SECONDS_OF_TRAFFIC KX_NIC_LIVE_RATE=${RATE:-10000} KX_NIC_LIVE_PORT=$port "$build/bench_nic_live_loss" \
  --benchmark_counters_tabular=true
sleep 1
kill -INT "$dumper"
wait "$dumper" || true

# Octets of TCP payload tcpdump recorded, in 10-octet link frames.
frames=$(tcpdump -r "$dump" -n -q 2>/dev/null | awk '{ n += $NF } END { print int(n / 10) }')
echo "tcpdump: $frames frames recorded; $(grep -E 'dropped by kernel' "$log" || echo 'no drop count')"
