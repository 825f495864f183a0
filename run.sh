#!/usr/bin/env bash
# Installs what is missing, builds Kestrix (release, no sanitizers) in
# build/release and starts it. Arguments go to the program (a document to
# open, for example).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh run

JOBS=${JOBS:-$(nproc)}
cmake --preset release >/dev/null
cmake --build build/release -j"$JOBS" --target Kestrix
exec build/release/Kestrix "$@"
