#!/usr/bin/env bash
# Packets per second on one capture file of 100,000 small TCP packets:
# tshark printing every TCP payload; the capture's payload path; and the
# line monitor's Ethernet capture port up to the frames delivered to the
# owner (bench_nic_capture), which is held against ten times tshark's rate.
# Builds an optimised bench_nic_capture first unless a build folder that
# holds one is given.
#
#   bench/nic_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh
bench_setup bench_nic_capture "${1:-}"

tshark_pps=$(tshark_rate 100000 -T fields -e tcp.payload)
payload_pps=$(bench_rate BM_CaptureFileToPayloads)
port_pps=$(bench_rate BM_CaptureFileThroughNicPort)

echo "tshark:                    $tshark_pps packets/s"
echo "payload path:              $payload_pps packets/s"
echo "capture port to frames:    $port_pps packets/s"
report_ratio "$port_pps" "$tshark_pps" 10
