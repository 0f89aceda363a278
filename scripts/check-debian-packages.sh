#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages that scripts/build-debian-packages.sh (host) or
# scripts/cross-build-debian-packages.sh (armel) left in build/debian/ARCH:
#
#   check-debian-packages.sh ARCH
#
# unpacks libllrint1 and libllrint-dev (dpkg-deb -x) into a scratch root,
# checks the structure of the library as it ships there (the object in
# libllrint.a and libllrint.so.1, stripped by the packaging, with Debian's
# flags), then builds the C caller and the example against that root through
# llrint.pc and find_package(llrint) and runs them (debian/tests/
# build-callers, the DEP-8 test): natively for the host, with the armel
# cross toolchain and under qemu-arm for armel.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

arch=${1:?usage: check-debian-packages.sh ARCH}
packages=build/debian/$arch
root=$packages/root
rm -rf "$root"
mkdir -p "$root"
for package in libllrint1 libllrint-dev; do
  deb=("$packages/${package}_"*"_$arch.deb")
  [[ -e ${deb[0]} ]] || { echo "FAIL  no $package package in $packages" >&2; exit 1; }
  dpkg-deb -x "${deb[0]}" "$root"
done
root=$(cd "$root" && pwd)

multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
libdir=$root/usr/lib/$multiarch
export DEB_HOST_ARCH=$arch
case $arch in
  "$(dpkg --print-architecture)")
    tools="" undefined="" ;;
  armel)
    tools=arm-linux-gnueabi- undefined="__adddf3 __subdf3"
    export LLRINT_TOOLCHAIN_FILE=$source/cmake/arm-linux-gnueabi.cmake
    export LLRINT_RUN="qemu-arm -L /usr/arm-linux-gnueabi" ;;
  *)
    echo "FAIL  no check of the $arch packages is known here" >&2
    exit 1 ;;
esac

echo "== the library as packaged for $arch"
bash tests/check_structure.sh "${tools}nm" "${tools}readelf" "$libdir/libllrint.a" \
  "$libdir/libllrint.so.1" "$undefined"
echo "== callers built against the unpacked $arch packages"
bash debian/tests/build-callers "$root"
