#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the C++ sources that build/test
# compiles (configuring that tree from its preset when it is missing), in
# parallel. Prints the findings and exits non-zero if there are any.
# Arguments, if any, are the files to check instead of all of them (paths
# from the top of the tree).
# Takes a few minutes for the whole tree; not a phase of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if ! command -v clang-tidy >/dev/null; then
  echo "tidy: clang-tidy is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ ! -f build/test/compile_commands.json ]; then
  cmake --preset test >/dev/null
fi
# The windows' sources include the files that Qt's moc generates.
autogen=$(cmake --build build/test --target help 2>/dev/null |
  sed -n 's|^\(.*/\)\{0,1\}\([A-Za-z0-9_]*_autogen\): phony$|\2|p' | sort -u)
if [ -n "$autogen" ]; then
  # shellcheck disable=SC2086
  cmake --build build/test --target $autogen >/dev/null
fi

if [ $# -gt 0 ]; then
  files=$(printf '%s\n' "$@")
else
  # The sources of the compile database that the house style covers.
  files=$(comm -12 <(scripts/cxx-files.sh | sort) \
    <(python3 -c 'import json, os, sys
for e in json.load(open("build/test/compile_commands.json")):
    print(os.path.relpath(os.path.join(e["directory"], e["file"]), sys.argv[1]))' "$ROOT" | sort -u))
fi

DIRS='core|platform|engine|protocols|app|tests|bench|fuzz|updateagent'
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Each source's findings go to a file of their own, so that parallel runs do
# not interleave.
tr '\n' '\0' <<<"$files" |
  xargs -0 -r -n 1 -P "${JOBS:-$(nproc)}" sh -c '
    clang-tidy -p build/test --quiet --warnings-as-errors="*" --header-filter="$1" "$3" \
      >"$2/$(printf %s "$3" | tr / _).log" 2>&1 || exit 0
    rm -f "$2/$(printf %s "$3" | tr / _).log"' sh "^$ROOT/($DIRS)/" "$out"
report=$(cat "$out"/*.log 2>/dev/null || true)
if [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  # A header's finding comes once for each source that includes it.
  count=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' <<<"$report" | sort -u | wc -l)
  echo "tidy: $count findings" >&2
  exit 1
fi
echo "tidy: $(wc -l <<<"$files") files clean"
