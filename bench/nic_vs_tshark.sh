#!/usr/bin/env bash
# Packets per second on one capture file of 100,000 small TCP packets:
# tshark printing every TCP payload; the capture's payload path; and the
# line monitor's Ethernet capture port up to the frames delivered to the
# owner (bench_nic_capture), which is held against ten times tshark's rate.
# Builds an optimised bench_nic_capture first unless a build folder that
# holds one is given.
#
#   bench/nic_vs_tshark.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

BUILD=${1:-build/release}
if [ $# -eq 0 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target bench_nic_capture -j"${JOBS:-2}" >/dev/null
fi
BENCH=$BUILD/bench_nic_capture
command -v tshark >/dev/null || { echo "tshark is not installed (Debian package tshark)" >&2; exit 1; }

FILE=$(mktemp --suffix=.pcap)
trap 'rm -f "$FILE"' EXIT
"$BENCH" --kx_write_pcap="$FILE"
PACKETS=100000

start=$(date +%s.%N)
tshark -r "$FILE" -T fields -e tcp.payload 2>/dev/null >/dev/null
end=$(date +%s.%N)
tshark_pps=$(/usr/bin/python3 -c "print(round($PACKETS / ($end - $start)))")

# One benchmark value: items per second of the named benchmark.
rate() {
  "$BENCH" --benchmark_filter="^$1(/|\$)" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c "import json,sys; print(round(json.load(sys.stdin)['benchmarks'][0]['items_per_second']))"
}
payload_pps=$(rate BM_CaptureFileToPayloads)
port_pps=$(rate BM_CaptureFileThroughNicPort)

echo "tshark:                    $tshark_pps packets/s"
echo "payload path:              $payload_pps packets/s"
echo "capture port to frames:    $port_pps packets/s"
/usr/bin/python3 - "$port_pps" "$tshark_pps" <<'PY'
import sys
ratio = int(sys.argv[1]) / int(sys.argv[2])
print("capture port / tshark:     %.1f x (target 10 x: %s)" % (ratio, "met" if ratio >= 10 else "NOT met"))
PY
