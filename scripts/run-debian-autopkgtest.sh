#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DEP-8 test (debian/tests) run by Debian's autopkgtest on the host's
# packages that scripts/build-debian-packages.sh left in build/debian/ARCH:
#
#   run-debian-autopkgtest.sh
#
# that is autopkgtest -B libllrint1_*.deb libllrint-dev_*.deb
# build/debian/ARCH/llrint-VERSION -- null, on the source tree that the
# packages were built from.  The null runner tests on this machine itself: it installs the two
# packages into /usr, as root, and this script removes them again
# (apt-get remove) however the test ends.  Run it after every other step
# that builds or tests against the checkout, so that none of them finds
# libllrint installed.  If libllrint1 or libllrint-dev is installed before
# it starts, it fails and touches nothing.  Any autopkgtest result but
# "all tests passed" (a skipped test included) fails.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
packages=build/debian/$arch
debs=()
for package in libllrint1 libllrint-dev; do
  deb=("$packages/${package}_"*"_$arch.deb")
  [[ -e ${deb[0]} ]] ||
    { echo "FAIL  no $package package in $packages: run scripts/build-debian-packages.sh first" >&2; exit 1; }
  debs+=("${deb[0]}")
done
control=("$packages/llrint-"*/debian/tests/control)
[[ -e ${control[0]} ]] || { echo "FAIL  no source tree with debian/tests in $packages" >&2; exit 1; }
tree=${control[0]%/debian/tests/control}
# Any libllrint package present on the machine, not only configured ones.
present() {
  dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' 'libllrint1:*' 'libllrint-dev:*' \
    2>/dev/null | awk '$2 != "not-installed" && $2 != "config-files" { print $1 }'
}
if [[ -n $(present) ]]; then
  echo "FAIL  already on this machine, so not tested here: $(present | xargs)" >&2
  exit 1
fi
[[ $(id -u) -eq 0 ]] || { echo "FAIL  the null runner installs the packages: run as root" >&2; exit 1; }

command -v autopkgtest >/dev/null ||
  { echo "FAIL  no autopkgtest here (scripts/run-all-tests.sh installs it)" >&2; exit 1; }
source scripts/install-missing-packages.sh  # llrint_apt_get

remove() {
  local packages
  mapfile -t packages < <(present)
  if ((${#packages[@]})); then
    echo "== removing ${packages[*]} again"
    llrint_apt_get remove -y "${packages[@]}" >/dev/null
  fi
  if [[ -n $(present) ]]; then
    echo "FAIL  still on this machine: $(present | xargs)" >&2
    return 1
  fi
  echo "ok    no libllrint package left on this machine"
}
trap 'remove || exit 1' EXIT

result=0
autopkgtest -B "${debs[@]}" "$tree" -- null || result=$?
if ((result != 0)); then
  echo "FAIL  autopkgtest exited $result (2: a test was skipped, 4: a test failed, 8: no test ran)"
  exit 1
fi
echo "ok    autopkgtest: every DEP-8 test passed on the $arch packages"
