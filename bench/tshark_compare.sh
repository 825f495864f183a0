# Shared by the bench/*_vs_tshark.sh scripts (sourced, not run): builds the
# benchmark, writes its capture file, and measures tshark and the benchmark.
#
#   bench_setup TARGET [build folder]   sets BENCH and FILE (removed at exit);
#                                       builds an optimised TARGET in
#                                       build/bench unless given a folder
#   tshark_rate COUNT TSHARK-ARGS...    COUNT / seconds tshark takes on FILE
#   bench_rate NAME                     items per second of benchmark NAME
#
#   paired_rates COUNT NAME TSHARK-ARGS...
#                                       THEIRS and OURS, measured in turns
#
# Shared machines are noisy: each side is measured RUNS times (default 3)
# and its best rate is kept, the same for tshark and for us. paired_rates
# takes the two in turns, one run of each a round, so that a machine whose
# speed drifts during the comparison weighs on both sides alike.
#   report_ratio OURS THEIRS TARGET     the ratio against the target
#
# The mixed captures of about a million packets (see tests/support/
# mix_bench.h), kept in the build folder's captures/ between runs:
#   mix_setup TAG                        sets MIX, MIX_FRAMES, MIX_PACKETS;
#                                        writes the capture when the
#                                        benchmark is newer than it
#   mix_compare NAME TARGET TEXT-TARGET FIELDS...
#                                        tshark -V and -T fields (with the
#                                        fields) against the benchmarks
#                                        BM_<NAME>MixToMessages and
#                                        BM_<NAME>MixToText, in turns; peak
#                                        memory of each; the ratios
#   mix_text_check EXPECTED-SHA256       every message's text of the
#                                        capture, checked against the sum
set -euo pipefail
export LC_ALL=C

bench_setup() {
  local target=$1
  # A folder of its own: ./run.sh builds build/release without the
  # benchmarks.
  local build=${2:-build/bench}
  if [ -z "${2:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=ON >/dev/null
    cmake --build "$build" --target "$target" -j"${JOBS:-2}" >/dev/null
  fi
  BENCH=$build/$target
  command -v tshark >/dev/null || { echo "tshark is not installed (Debian package tshark)" >&2; exit 1; }
  FILE=$(mktemp --suffix=.pcap)
  trap 'rm -f "$FILE"' EXIT
  "$BENCH" --kx_write_pcap="$FILE"
}

RUNS=${RUNS:-3}

tshark_rate() {
  local count=$1
  shift
  local start end best=0 rate
  for _ in $(seq "$RUNS"); do
    start=$(date +%s.%N)
    tshark -r "$FILE" "$@" 2>/dev/null >/dev/null
    end=$(date +%s.%N)
    rate=$(/usr/bin/python3 -c "print(round($count / ($end - $start)))")
    [ "$rate" -gt "$best" ] && best=$rate
  done
  echo "$best"
}

bench_rate() {
  "$BENCH" --benchmark_filter="^$1(/|\$)" --benchmark_min_time=1 --benchmark_repetitions="$RUNS" \
    --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c "import json,sys; print(round(max(b['items_per_second'] for b in json.load(sys.stdin)['benchmarks'] if b.get('run_type') == 'iteration')))"
}

paired_rates() {
  local count=$1 name=$2 theirs ours
  shift 2
  THEIRS=0
  OURS=0
  for _ in $(seq "$RUNS"); do
    theirs=$(RUNS=1 tshark_rate "$count" "$@")
    ours=$(RUNS=1 bench_rate "$name")
    if [ "$theirs" -gt "$THEIRS" ]; then THEIRS=$theirs; fi
    if [ "$ours" -gt "$OURS" ]; then OURS=$ours; fi
  done
}

report_ratio() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import sys
ours, theirs, target = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
ratio = ours / theirs
print("ours / tshark:             %.1f x (target %d x: %s)" % (ratio, target, "met" if ratio >= target else "NOT met"))
PY
}

mix_setup() {
  local tag=$1 dir
  dir=$(dirname "$BENCH")/captures
  mkdir -p "$dir"
  MIX=$dir/${tag}_mix.pcap
  if [ ! -s "$MIX" ] || [ ! -s "$MIX.frames" ] || [ "$BENCH" -nt "$MIX" ]; then
    "$BENCH" --kx_write_mix="$MIX" >"$MIX.frames"
  fi
  MIX_FRAMES=$(cat "$MIX.frames")
  MIX_PACKETS=$(/usr/bin/python3 -c "
import struct, sys
f = open(sys.argv[1], 'rb'); f.seek(24); n = 0
while True:
    h = f.read(16)
    if len(h) < 16: break
    f.seek(struct.unpack('<IIII', h)[2], 1); n += 1
print(n)" "$MIX")
  export KX_MIX_PCAP=$MIX KX_MIX_FRAMES=$MIX_FRAMES
}

# Packets per second of one benchmark on the mixed capture: its frames per
# second scaled to the capture's packets.
mix_bench_rate() {
  local frames_per_second
  frames_per_second=$(bench_rate "$1")
  /usr/bin/python3 -c "print(round($frames_per_second * $MIX_PACKETS / $MIX_FRAMES))"
}

# One run of a command over the mixed capture: its rate (packets/s) in
# RATE, its peak resident memory (MB, /usr/bin/time) in PEAK_MB.
timed_run() {
  local start end log
  log=$(mktemp)
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$log" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  RATE=$(/usr/bin/python3 -c "print(round($MIX_PACKETS / ($end - $start)))")
  PEAK_MB=$(( $(tail -1 "$log") / 1024 ))
  rm -f "$log"
}

mix_compare() {
  local name=$1 target=$2 text_target=$3
  shift 3
  local fields=()
  for f in "$@"; do fields+=(-e "$f"); done
  local verbose=0 plain=0 messages=0 text=0 r verbose_mb=0 plain_mb=0 ours_mb=0
  for _ in $(seq "$RUNS"); do
    timed_run tshark -r "$MIX" -V
    [ "$RATE" -gt "$verbose" ] && verbose=$RATE
    verbose_mb=$PEAK_MB
    timed_run tshark -r "$MIX" -T fields "${fields[@]}"
    [ "$RATE" -gt "$plain" ] && plain=$RATE
    plain_mb=$PEAK_MB
    r=$(RUNS=1 mix_bench_rate "BM_${name}MixToMessages")
    [ "$r" -gt "$messages" ] && messages=$r
    r=$(RUNS=1 mix_bench_rate "BM_${name}MixToText")
    [ "$r" -gt "$text" ] && text=$r
  done
  # The text of every message written out (to nothing), one pass, for its
  # memory.
  timed_run env TZ=UTC "$BENCH" --kx_dump_text=/dev/null
  ours_mb=$PEAK_MB
  MESSAGES_PPS=$messages
  echo "capture: $MIX_PACKETS packets, $MIX_FRAMES frames of the protocol ($MIX)"
  echo "tshark -V:                          $verbose packets/s"
  echo "tshark -T fields:                   $plain packets/s"
  echo "Kestrix to messages, no text:       $messages packets/s"
  echo "Kestrix with every message's text:  $text packets/s"
  printf "to messages / tshark -V:            "; ratio "$messages" "$verbose" "$target"
  printf "to messages / tshark -T fields:     "; ratio "$messages" "$plain" 0
  printf "with text / tshark -V:              "; ratio "$text" "$verbose" "$text_target"
  printf "with text / tshark -T fields:       "; ratio "$text" "$plain" 0
  echo "peak memory: tshark -V $verbose_mb MB, tshark -T fields $plain_mb MB, Kestrix with text $ours_mb MB"
}

ratio() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import sys
ours, theirs, target = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
r = ours / theirs
print("%.1f x" % r + ("" if target == 0 else " (target %d x: %s)" % (target, "met" if r >= target else "NOT met")))
PY
}

# The line view's text of every message of the mixed capture against the sum
# taken before the decoding was made faster: the same, byte for byte.
mix_text_check() {
  local expected=$1 dump sum
  dump=$(mktemp)
  TZ=UTC "$BENCH" --kx_dump_text="$dump" >/dev/null
  sum=$(sha256sum "$dump" | cut -d' ' -f1)
  rm -f "$dump"
  if [ "$sum" = "$expected" ]; then
    echo "text of every message: unchanged (sha256 $sum)"
  else
    echo "text of every message: CHANGED (sha256 $sum, expected $expected)"
    return 1
  fi
}
