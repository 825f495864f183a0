#!/usr/bin/env bash
# DNP 3.0 on a capture of about a million packets of five outstations'
# integrity and class polls, events with time (solicited and unsolicited,
# confirmed), reads of ranges and responses of up to several link frames,
# with other traffic between the same hosts (bench_dnp3_polls_vs_tshark,
# kept in the build folder's captures/): tshark decoding every packet in
# full (-V, with reassembly) and printing fields (-T fields); the line
# monitor's Ethernet capture port turning every frame into an interpreted
# message, held against forty times tshark -V; the same with every message's
# line-view text built, held against twenty times tshark -V; the peak memory
# of each; the protocol's own decoding of frames in memory; and the text of
# every message checked against its sum before the decoding was made faster.
# Builds optimised benchmarks first unless a build folder that holds them is
# given. RUNS (default 3) runs of each side, the best kept.
#
#   bench/dnp3_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh

bench_setup bench_dnp3_polls_vs_tshark "${1:-}"
mix_setup dnp3
mix_compare Dnp3 40 20 ip.src tcp.srcport dnp3.src dnp3.dst dnp3.al.func dnp3.al.obj
echo "decoding alone:                     $(bench_rate BM_Dnp3DecodePolls) frames/s"
mix_text_check 75883078e598fcaaa625dac29bc016bbe727fdc7316df39458b4bbb7a50c1b36
