#!/usr/bin/env bash
# IEC 870-5-104 APDUs decoded per second on two capture files, tshark
# decoding every packet in full (-V) against the line monitor's Ethernet
# capture port turning every APDU into an interpreted message
# (bench_iec104_vs_tshark), each held against twenty times tshark's rate:
# 100,000 APDUs, half I-format with one single point and its CP56Time2a
# time tag, half S-format; and 20,000 I-format APDUs of 30 measured values
# each (600,000 objects). Builds an optimised bench_iec104_vs_tshark first
# unless a build folder that holds one is given.
#
#   bench/iec104_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh
bench_setup bench_iec104_vs_tshark "${1:-}"

paired_rates 100000 BM_Iec104SinglePointsAndAcks -V
mixed_tshark=$THEIRS
mixed_ours=$OURS

MIXED=$FILE
FILE=$(mktemp --suffix=.pcap)
trap 'rm -f "$FILE" "$MIXED"' EXIT
"$BENCH" --kx_measured --kx_write_pcap="$FILE"
paired_rates 20000 BM_Iec104MeasuredValues -V
measured_tshark=$THEIRS
measured_ours=$OURS

echo "single points and acks (100,000 APDUs, 50,000 objects):"
echo "  tshark -V:                 $mixed_tshark frames/s"
echo "  capture port to messages:  $mixed_ours frames/s ($((mixed_ours / 2)) objects/s)"
report_ratio "$mixed_ours" "$mixed_tshark" 20
echo "measured values (20,000 APDUs of 30 objects):"
echo "  tshark -V:                 $measured_tshark frames/s"
echo "  capture port to messages:  $measured_ours frames/s ($((measured_ours * 30)) objects/s)"
report_ratio "$measured_ours" "$measured_tshark" 20
