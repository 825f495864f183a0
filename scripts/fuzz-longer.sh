#!/usr/bin/env bash
# Runs fuzz targets for longer than ./test.sh does and keeps what they find:
#
#   scripts/fuzz-longer.sh [seconds] [target ...]     (default: 300 s, every target)
#
# Each target runs on a scratch copy of its corpus. Afterwards the inputs
# that reach code the committed corpus does not are merged into
# fuzz/corpus/<target>/ (libFuzzer's -merge, inputs up to 4 KB), and every
# crash, leak or time-out input is copied there too, named after what it
# found, so that it stays a seed once the fault is mended. Review and
# commit the new files.
#
# The fuzz tree is the one ./test.sh builds (build/fuzz, clang, sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-300}
shift || true

if [ ! -d build/fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null
fi
cmake --build build/fuzz -j"${JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

export ASAN_OPTIONS="detect_leaks=1"
status=0
for t in "${targets[@]}"; do
  bin=build/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzz target $t" >&2; status=1; continue; }
  corpus=fuzz/corpus/$t
  work=build/fuzz/longer/$t
  artifacts=build/fuzz/longer/$t-artifacts
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts" "$corpus"
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $t for ${SECONDS_EACH}s"
  "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >"build/fuzz/longer/$t.log" 2>&1 || status=1
  tail -n 3 "build/fuzz/longer/$t.log"
  # New coverage only, small inputs only.
  before=$(ls "$corpus" | wc -l)
  "$bin" -merge=1 -max_len=4096 "$corpus" "$work" >/dev/null 2>&1 || true
  echo "   corpus $before -> $(ls "$corpus" | wc -l) inputs"
  for a in "$artifacts"/*; do
    [ -e "$a" ] || continue
    cp "$a" "$corpus/$(basename "$a")"
    echo "   FOUND: $corpus/$(basename "$a") (see build/fuzz/longer/$t.log)"
    status=1
  done
done
exit $status
