#!/usr/bin/env bash
# Modbus/TCP frames decoded per second on one capture file of 100,000
# request/response pairs: tshark decoding every packet in full (-V); and the
# line monitor's Ethernet capture port turning every frame into an
# interpreted message (bench_modbus_vs_tshark), which is held against twenty
# times tshark's rate. Builds an optimised bench_modbus_vs_tshark first
# unless a build folder that holds one is given.
#
#   bench/modbus_vs_tshark.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

BUILD=${1:-build/release}
if [ $# -eq 0 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target bench_modbus_vs_tshark -j"${JOBS:-2}" >/dev/null
fi
BENCH=$BUILD/bench_modbus_vs_tshark
command -v tshark >/dev/null || { echo "tshark is not installed (Debian package tshark)" >&2; exit 1; }

FILE=$(mktemp --suffix=.pcap)
trap 'rm -f "$FILE"' EXIT
"$BENCH" --kx_write_pcap="$FILE"
FRAMES=200000

start=$(date +%s.%N)
tshark -r "$FILE" -V 2>/dev/null >/dev/null
end=$(date +%s.%N)
tshark_fps=$(/usr/bin/python3 -c "print(round($FRAMES / ($end - $start)))")

kestrix_fps=$("$BENCH" --benchmark_filter='^BM_ModbusCaptureThroughNicPort(/|$)' --benchmark_min_time=1 \
  --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c "import json,sys; print(round(json.load(sys.stdin)['benchmarks'][0]['items_per_second']))")

echo "tshark -V:                 $tshark_fps frames/s"
echo "capture port to messages:  $kestrix_fps frames/s"
/usr/bin/python3 - "$kestrix_fps" "$tshark_fps" <<'PY'
import sys
ratio = int(sys.argv[1]) / int(sys.argv[2])
print("Kestrix / tshark:          %.1f x (target 20 x: %s)" % (ratio, "met" if ratio >= 20 else "NOT met"))
PY
