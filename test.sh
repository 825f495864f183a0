#!/usr/bin/env bash
# Installs what is missing, builds Kestrix with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test, benchmark smoke run and
# fuzz target through CTest. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
export LC_ALL=C
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

echo "== build (sanitizers)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/test -j"$JOBS"

echo "== tests"
status=0
(cd build/test && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1

echo "== fuzz targets (clang, bounded)"
if compgen -G "fuzz/*.cpp" >/dev/null || compgen -G "updateagent/fuzz/*.cpp" >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKX_FUZZ_SECONDS="${KX_FUZZ_SECONDS:-$([ "$JOBS" -ge 4 ] && echo 10 || echo 5)}" >/dev/null
  cmake --build build/fuzz -j"$JOBS"
  (cd build/fuzz && ctest -j"$JOBS" --output-on-failure) || status=1
fi

exit $status
