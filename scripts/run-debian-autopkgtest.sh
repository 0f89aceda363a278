#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DEP-8 test (debian/tests) run by Debian's autopkgtest on the host's
# packages that scripts/build-debian-packages.sh left in build/debian/ARCH:
#
#   run-debian-autopkgtest.sh
#
# that is autopkgtest -B libllrint1_*.deb libllrint-dev_*.deb <checkout> --
# null.  The null runner tests on this machine itself: it installs the two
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
installed=$(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' 'libllrint1:*' 'libllrint-dev:*' \
  2>/dev/null | awk '$4 != "not-installed" && $4 != "config-files" { print $1 }')
if [[ -n $installed ]]; then
  echo "FAIL  already on this machine, so not tested here: $(xargs <<<"$installed")" >&2
  exit 1
fi
[[ $(id -u) -eq 0 ]] || { echo "FAIL  the null runner installs the packages: run as root" >&2; exit 1; }

command -v autopkgtest >/dev/null ||
  { echo "FAIL  no autopkgtest here (scripts/run-all-tests.sh installs it)" >&2; exit 1; }
source scripts/install-missing-packages.sh  # llrint_apt_get

remove() {
  echo "== removing libllrint-dev and libllrint1 again"
  llrint_apt_get remove -y libllrint-dev libllrint1 >/dev/null
  dpkg-query -W -f='${Package} ${Status}\n' libllrint1 libllrint-dev 2>/dev/null |
    grep ' installed$' && { echo "FAIL  libllrint is still installed" >&2; return 1; }
  echo "ok    libllrint-dev and libllrint1 removed"
}
trap 'remove || exit 1' EXIT

result=0
autopkgtest -B "${debs[@]}" . -- null || result=$?
if ((result != 0)); then
  echo "FAIL  autopkgtest exited $result (2: a test was skipped, 4: a test failed, 8: no test ran)"
  exit 1
fi
echo "ok    autopkgtest: every DEP-8 test passed on the $arch packages"
