#!/usr/bin/env bash
# IEC 870-5-104 on a capture of about a million packets of four stations'
# spontaneous and periodic data (points with time tags, measured values of 1
# to 30 objects), acknowledgements, link tests, interrogations and clock
# synchronisations, with other traffic between the same hosts
# (bench_iec104_vs_tshark, kept in the build folder's captures/): tshark
# decoding every packet in full (-V) and printing fields (-T fields); the
# line monitor's Ethernet capture port turning every APDU into an
# interpreted message, held against forty times tshark -V; the same with
# every message's line-view text built, held against twenty times tshark
# -V; the peak memory of each; and the text of every message checked against
# its sum before the decoding was made faster. Builds an optimised
# bench_iec104_vs_tshark first unless a build folder that holds one is
# given. RUNS (default 3) runs of each side, the best kept.
#
#   bench/iec104_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh
bench_setup bench_iec104_vs_tshark "${1:-}"
mix_setup iec104
mix_compare Iec104 40 20 ip.src tcp.srcport iec60870_104.type iec60870_asdu.typeid iec60870_asdu.causetx iec60870_asdu.ioa
mix_text_check e127bd3e7e69676b9cb1a1ee7d3c3d6e2015c9724f181a48e409b7ad47f4fb7f
