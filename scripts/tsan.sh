#!/usr/bin/env bash
# Builds the test programs of the layers without Qt under ThreadSanitizer and
# runs them one after the other, to find data races between the window
# thread, the monitor and port threads, the decoding lanes and the socket
# event threads:
#
#   scripts/tsan.sh [gtest filter]      (default: every test)
#
# Not part of ./test.sh: the tree takes about as long to build as the
# sanitizer tree and the programs run five to fifteen times slower (about
# fifteen minutes on 8 processors). The automation and window tests are left
# out: Debian's Qt is not built for ThreadSanitizer, so it reports Qt's own
# reference counts and posted events as races. Tests that keep to a line's
# timing (the emulated adapters at low baud rates) may miss it on a busy
# machine; run such a test again alone before taking it for a fault.
#
# Exits non-zero when a program fails or any race is reported; each
# program's output is in build/tsan/<program>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FILTER=${1:-*}
JOBS=${JOBS:-$(nproc)}

PEERS=$(scripts/peers.sh)  # empty: the tests against the peers skip
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DKX_PEERS_DIR="$PEERS" >/dev/null
programs=(platform_tests core_tests engine_tests protocols_tests doc_tests)
cmake --build build/tsan -j"$JOBS" --target "${programs[@]}"

export LC_ALL=C
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1"
status=0
for p in "${programs[@]}"; do
  log=$ROOT/build/tsan/$p.log
  rc=0
  (cd build/tsan && "./$p" --gtest_filter="$FILTER" >"$log" 2>&1) || rc=$?
  races=$(grep -c "WARNING: ThreadSanitizer" "$log" || true)
  echo "$p: exit $rc, $races race reports ($log)"
  [ "$rc" -eq 0 ] && [ "$races" -eq 0 ] || status=1
done
exit $status
