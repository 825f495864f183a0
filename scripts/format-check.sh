#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says, without
# changing them. Lists the files that differ and exits non-zero if there are
# any; scripts/format.sh fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "format-check: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
# The tree is formatted with the clang-format of Debian 12; another major
# version may lay out some lines differently.
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$version" != 14 ]; then
  echo "format-check: note: clang-format $version, the tree is formatted with 14" >&2
fi

files=$(scripts/cxx-files.sh)
# One clang-format per batch of files. A file that differs gives an error line
# "path:line:column: error: ..."; each batch prints the names of its files that
# differ in one short write, so that parallel batches do not interleave. A
# batch whose clang-format fails without naming a file prints "!failed".
differ=$(tr '\n' '\0' <<<"$files" |
  xargs -0 -r -n 32 -P "$(nproc)" sh -c '
    out=$(clang-format --dry-run -Werror --ferror-limit=1 --style=file "$@" 2>&1) && exit 0
    names=$(printf "%s\n" "$out" | grep -E "^[^ :]+:[0-9]+:[0-9]+: error:" | cut -d: -f1 | sort -u)
    printf "%s\n" "${names:-!failed: $out}"' sh | sort -u || true)
if grep -q '^!failed' <<<"$differ"; then
  echo "format-check: clang-format failed:" >&2
  sed 's/^!failed: //' <<<"$differ" >&2
  exit 1
fi
if [ -n "$differ" ]; then
  echo "format-check: these files are not formatted (scripts/format.sh formats them):" >&2
  sed 's/^/  /' <<<"$differ" >&2
  exit 1
fi
echo "format-check: $(wc -l <<<"$files") files formatted"
