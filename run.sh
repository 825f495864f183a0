#!/usr/bin/env bash
# Installs what is missing, builds Kestrix (release, no sanitizers) in
# build/release and starts it. Arguments go to the program (a document to
# open, for example).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh run

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF >/dev/null
cmake --build build/release -j"$JOBS" --target Kestrix
exec build/release/Kestrix "$@"
