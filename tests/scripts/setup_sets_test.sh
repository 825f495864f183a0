#!/usr/bin/env bash
# ./run.sh installs only what building and running need: the test and fuzz
# tool chains come with ./test.sh, which installs the run set as well.
set -euo pipefail
setup="$(dirname "$0")/../../scripts/setup.sh"
run=$(bash "$setup" --list run)
test=$(bash "$setup" --list test)
status=0
for tool in googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev tshark libmodbus-dev \
  python3-pymodbus xvfb dbus-x11; do
  if grep -qxF "$tool" <<<"$run"; then
    echo "the run set installs $tool, a test tool"
    status=1
  fi
  if ! grep -qxF "$tool" <<<"$test"; then
    echo "the test set lacks $tool"
    status=1
  fi
done
for package in $run; do
  if ! grep -qxF "$package" <<<"$test"; then
    echo "the test set lacks $package of the run set"
    status=1
  fi
done
for script in run.sh test.sh; do
  want=$([ "$script" = run.sh ] && echo run || echo test)
  if ! grep -qx "scripts/setup.sh $want" "$(dirname "$0")/../../$script"; then
    echo "$script does not install the $want set"
    status=1
  fi
done
if bash "$setup" --list nonsense >/dev/null 2>&1; then
  echo "an unknown set is accepted"
  status=1
fi
exit $status
