#!/usr/bin/env bash
# Installs what the tests need (Debian packages, as root), then builds and runs
# every test on the host, on armel under qemu-arm and on i686.  Exits non-zero
# if any step fails; a platform that cannot build or run fails its step.
set -uo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ gcc binutils pkg-config  # build
  libgtest-dev googletest                 # GoogleTest: host library, sources for the cross targets
  libmpfr-dev                             # the oracle of the differential tests
  g++-arm-linux-gnueabi qemu-user         # armel and its emulator
  g++-i686-linux-gnu                      # i686 with x87 doubles
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root, or install these Debian packages first: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" || exit 1
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

failed=()
step() {  # step NAME COMMAND...
  echo
  echo "== $1"
  local name=$1 start=$SECONDS
  shift
  if "$@"; then
    echo "== $name: passed ($((SECONDS - start)) s)"
  else
    echo "== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

for platform in host armel i686; do
  step "$platform" cmake --workflow --preset "$platform" --fresh
done

echo
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"
