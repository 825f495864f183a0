#!/usr/bin/env bash
# Modbus/TCP on a capture of about a million packets of six stations' polls
# and writes with other traffic between the same hosts (bench_modbus_vs_tshark,
# kept in the build folder's captures/): tshark decoding every packet in full
# (-V) and printing fields (-T fields); the line monitor's Ethernet capture
# port turning every frame into an interpreted message, held against forty
# times tshark -V and two million packets a second; the same with every
# message's line-view text built, held against twenty times tshark -V; the
# peak memory of each; the protocol's own decoding of frames in memory; and
# the text of every message checked against its sum before the decoding was
# made faster. Builds an optimised bench_modbus_vs_tshark first unless a
# build folder that holds one is given. RUNS (default 3) runs of each side,
# the best kept.
#
#   bench/modbus_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh
bench_setup bench_modbus_vs_tshark "${1:-}"
mix_setup modbus

mix_compare Modbus 40 20 ip.src tcp.srcport mbtcp.trans_id mbtcp.unit_id modbus.func_code modbus.regval_uint16
echo "to messages, packets/s:             $MESSAGES_PPS (target 2000000: $([ "$MESSAGES_PPS" -ge 2000000 ] && echo met || echo NOT met))"
echo "the same on one thread, no lanes:   $(mix_bench_rate BM_ModbusMixToMessagesOnOneThread) packets/s (decoding lanes here: $("$BENCH" --kx_decode_lanes))"
echo "decoding alone:                     $(bench_rate BM_ModbusDecodeFrames) frames/s"
mix_text_check 970dd7de9503a126d24902ff0cb139328cf7848879b5f7a05f7abaed7d3ab11b
