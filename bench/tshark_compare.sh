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
