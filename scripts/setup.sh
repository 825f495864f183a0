#!/usr/bin/env bash
# Installs the Debian packages Kestrix needs. Runs apt-get only when something
# is missing.
#
#   scripts/setup.sh run    what building and running the program need (./run.sh)
#   scripts/setup.sh test   that, and the test and fuzz tool chains (./test.sh)
#   scripts/setup.sh --list run|test   prints the packages of the set and ends
set -euo pipefail

# Building and running: the compiler and build tools, the libraries the
# program links (capture, update agent, point database, windows and
# automation).
RUN_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  # a faster linker (the build falls back to ld when it is missing)
  lld
  # Ethernet capture
  libpcap-dev
  # update agent (libcurl, expat)
  libcurl4-openssl-dev libexpat1-dev
  # the point database
  libsqlite3-dev
  # the windows and the automation interface
  qt6-base-dev qt6-charts-dev
  # Qt's SQLite driver: the point table editors' grids
  libqt6sql6-sqlite
  # Qt Charts needs the OpenGL module's development files, which Debian 12 does not pull in
  libqt6opengl6-dev
)

# Testing and fuzzing: test and benchmark libraries, clang with libFuzzer,
# the decoding oracle, the Modbus peers, the bus and display servers.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the format check of ./test.sh, and scripts/tidy.sh
  clang-format clang-tidy
  # decoding oracle of the tests
  tshark
  # Modbus peers of the protocol tests (pymodbus runs under /usr/bin/python3)
  libmodbus-dev python3-pymodbus python3-serial python3-serial-asyncio
  # what the DNP3 and IEC 60870-5 peers need to build (scripts/peers.sh)
  libasio-dev
  # the update agent's https test
  openssl python3
  # a session bus for the automation tests
  dbus dbus-x11
  # a display server for the window test
  xvfb xauth
)

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
case "${1:-test}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [--list] run|test" >&2
    exit 2
    ;;
esac

if [ $list_only -eq 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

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
