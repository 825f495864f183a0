#!/usr/bin/env bash
# Modbus/TCP frames decoded per second on one capture file of 100,000
# request/response pairs: tshark decoding every packet in full (-V); the
# line monitor's Ethernet capture port turning every frame into an
# interpreted message (bench_modbus_vs_tshark), which is held against twenty
# times tshark's rate; and the protocol's own matching and decoding of the
# frames in memory. Builds an optimised bench_modbus_vs_tshark first unless
# a build folder that holds one is given.
#
#   bench/modbus_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh
bench_setup bench_modbus_vs_tshark "${1:-}"

paired_rates 200000 BM_ModbusCaptureThroughNicPort -V
tshark_fps=$THEIRS
port_fps=$OURS
decode_fps=$(bench_rate BM_ModbusDecodeFrames)

echo "tshark -V:                 $tshark_fps frames/s"
echo "capture port to messages:  $port_fps frames/s"
echo "decoding alone:            $decode_fps frames/s"
report_ratio "$port_fps" "$tshark_fps" 20
