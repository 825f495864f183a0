#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrix need.
# Runs apt-get only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config
  # a faster linker (the build falls back to ld when it is missing)
  lld
  # house style: scripts/format.sh, format-check.sh (a phase of ./test.sh), tidy.sh
  clang-format clang-tidy
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # decoding oracle of the tests
  tshark
  # Modbus peers of the protocol tests (pymodbus runs under /usr/bin/python3)
  libmodbus-dev python3-pymodbus python3-serial python3-serial-asyncio
  # Ethernet capture
  libpcap-dev
  # update agent (libcurl, expat); its https test uses openssl and python3
  libcurl4-openssl-dev libexpat1-dev openssl python3
  # the point database
  libsqlite3-dev
  # automation on the session bus, and the bus for its tests
  dbus dbus-x11
  # the windows, and a display server for the window test
  qt6-base-dev qt6-charts-dev
  xvfb xauth
)

# One dpkg-query for the whole list: a call per package costs seconds.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '/ install ok installed$/ { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
