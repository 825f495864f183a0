#!/usr/bin/env bash
# Formats the C++ sources of the tree in place with clang-format and the
# style in .clang-format (files marked as generated are left alone).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
scripts/cxx-files.sh | tr '\n' '\0' | xargs -0 -r -n 16 -P "$(nproc)" clang-format -i --style=file
