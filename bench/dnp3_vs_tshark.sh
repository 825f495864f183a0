#!/usr/bin/env bash
# DNP 3.0 frames decoded per second, on two capture files: 100,000 frames of
# class polls and their responses of a few dozen objects, and class polls
# answered by 2048-octet fragments of nine segments with about 200 exchanges
# in the document. For each: tshark decoding every packet in full (-V, with
# reassembly), the line monitor's Ethernet capture port turning every frame
# into an interpreted message (held against twenty times tshark's rate), and
# the protocol's own decoding of the frames in memory. Builds optimised
# benchmarks first unless a build folder that holds them is given.
#
#   bench/dnp3_vs_tshark.sh [build folder]
cd "$(dirname "$0")/.."
source bench/tshark_compare.sh

(
  bench_setup bench_dnp3_polls_vs_tshark "${1:-}"
  paired_rates 100000 BM_Dnp3PollsThroughNicPort -V
  echo "polls and responses"
  echo "tshark -V:                 $THEIRS frames/s"
  echo "capture port to messages:  $OURS frames/s"
  echo "decoding alone:            $(bench_rate BM_Dnp3DecodePolls) frames/s"
  report_ratio "$OURS" "$THEIRS" 20
)
(
  bench_setup bench_dnp3_fragments_vs_tshark "${1:-}"
  paired_rates 100000 BM_Dnp3FragmentsThroughNicPort -V
  echo "2048-octet fragments, 200 exchanges"
  echo "tshark -V:                 $THEIRS frames/s"
  echo "capture port to messages:  $OURS frames/s"
  echo "decoding alone:            $(bench_rate BM_Dnp3DecodeSegments) frames/s"
  report_ratio "$OURS" "$THEIRS" 20
)
