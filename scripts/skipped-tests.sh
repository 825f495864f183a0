#!/usr/bin/env bash
# Counts the tests of a CTest log (Testing/Temporary/LastTest.log) that
# skipped themselves, by reason, and prints one line per reason, e.g.
#   skipped: 34 tests: the test peers were not built (scripts/peers.sh; ...)
# Prints nothing when no test skipped or the log is not there.
set -uo pipefail
log=${1:?usage: skipped-tests.sh LastTest.log}
[ -f "$log" ] || exit 0
# GoogleTest prints "<file>:<line>: Skipped" and the reason on the next line.
reasons=$(awk '/: Skipped$/ { getline r; sub(/^[ \t]+/, "", r); if (r == "" || r ~ /^\[  SKIPPED/) r = "(no reason given)"; print r }' "$log" |
  sort | uniq -c | sort -rn)
[ -n "$reasons" ] || exit 0
total=$(echo "$reasons" | awk '{ n += $1 } END { print n }')
echo "skipped: $total tests skipped themselves:"
echo "$reasons" | while read -r count reason; do
  echo "  $count: $reason"
done
