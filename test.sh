#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the sources, builds
# Kestrix with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test, benchmark smoke run and fuzz target through CTest. Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

scripts/setup.sh test

JOBS=${JOBS:-$(nproc)}
export LC_ALL=C
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

# The trees are configured from CMakePresets.json ("test" and "fuzz"). Both
# build with line tables only: sanitizer reports keep file:line (inlined frames
# too) at a third less compile time and half the object size of full debug
# info.

# Each phase header tells the seconds spent so far, to keep an eye on the
# budget of a small CI machine.
phase() { echo "== $1 (${SECONDS}s so far)"; }

status=0

# A second or two; a failure is reported and the build and tests run all the
# same.
phase "format-check"
scripts/format-check.sh || status=1

# The DNP3 and IEC 60870-5 peers are built once into a cache outside the
# clone (scripts/peers.sh); an empty answer makes their tests skip. Under CI
# a missing or failed peer build fails the run: a green run there means the
# tests against the real peers ran.
phase "test peers"
PEERS=$(scripts/peers.sh)
if [ -z "$PEERS" ] && [ -n "${CI:-}" ]; then
  echo "test peers: not built (sources at ${KX_PEERS_SOURCE:-../shared/peers} missing, or their build failed;" \
    "see above). CI is set, so the run fails instead of skipping the tests against opendnp3 and lib60870." >&2
  exit 1
fi

# A build that fails for want of room says so, with the room left, rather
# than as a compiler's failure without a message.
build_failed() {
  echo "build of $1 failed; room left where it builds: $(df -h --output=avail "$ROOT" | tail -1 | tr -d ' ')" >&2
  exit 1
}

# The sanitizer and fuzz trees take about 6 GB from a clean clone.
room_kb=$(df -k --output=avail "$ROOT" | tail -1 | tr -d ' ')
if [ "${room_kb:-0}" -lt 6000000 ]; then
  echo "warning: $((room_kb / 1024)) MB left where Kestrix builds; a build from a clean clone takes about 6 GB" >&2
fi

phase "build (sanitizers)"
cmake --preset test -DKX_PEERS_DIR="$PEERS" >/dev/null
cmake --build build/test -j"$JOBS" || build_failed build/test

phase "tests"
(cd build/test && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1
skipped_summary=$(scripts/skipped-tests.sh build/test/Testing/Temporary/LastTest.log)

# Each fuzz target runs briefly here, on its committed corpus. To run one for
# longer and keep what it finds (new inputs into fuzz/corpus/<target>/, each
# crash as a seed there), use scripts/fuzz-longer.sh, e.g.:
#   scripts/fuzz-longer.sh 600 mon_file
# or run it by hand on a scratch corpus:
#   build/fuzz/fuzz_mon_file -max_total_time=600 /tmp/work fuzz/corpus/mon_file
phase "fuzz targets (clang, bounded)"
if compgen -G "fuzz/*.cpp" >/dev/null || compgen -G "updateagent/fuzz/*.cpp" >/dev/null; then
  cmake --preset fuzz -DKX_FUZZ_SECONDS="${KX_FUZZ_SECONDS:-$([ "$JOBS" -ge 4 ] && echo 10 || echo 5)}" >/dev/null
  cmake --build build/fuzz -j"$JOBS" || build_failed build/fuzz
  (cd build/fuzz && ctest -j"$JOBS" --output-on-failure) || status=1
fi

phase "done"
# Tests that skipped themselves, counted with their reasons, last so they are
# not missed at the end of a green run.
if [ -n "$skipped_summary" ]; then
  echo "$skipped_summary"
fi
exit $status
