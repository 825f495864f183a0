#!/usr/bin/env bash
# Builds the DNP3 and IEC 60870-5 test peers (sources in ../shared/peers/)
# once into a cache outside the clone, keyed by the hash of the tarballs and
# of their build script, and prints the folder. A later run with the same
# sources returns at once. Prints nothing and exits 0 when the sources are not
# there or the build fails: the tests that need a peer then skip and say so.
#
#   scripts/peers.sh           build if needed, print the prefix
set -uo pipefail
cd "$(dirname "$0")/.."

SRC=${KX_PEERS_SOURCE:-$(cd .. && pwd)/shared/peers}
if [ ! -f "$SRC/build.sh" ]; then
  echo "peers: no sources at $SRC; the tests against real peers will skip" >&2
  exit 0
fi
key=$(cat "$SRC"/*.tar.gz "$SRC/build.sh" | sha256sum | cut -c1-16)
CACHE=${KX_PEERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrix}
OUT="$CACHE/peers-$key"
mkdir -p "$CACHE"
if [ -f "$OUT/.peers-stamp" ] && [ -d "$OUT/bin" ]; then
  echo "$OUT"
  exit 0
fi
if ! bash "$SRC/build.sh" "$OUT" >&2; then
  echo "peers: the build failed (logs in $OUT/.logs); the tests against real peers will skip" >&2
  exit 0
fi
echo "$OUT"
