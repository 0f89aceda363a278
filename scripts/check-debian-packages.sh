#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages that scripts/build-debian-packages.sh (host) or
# scripts/cross-build-debian-packages.sh (the other architectures) left in
# build/debian/ARCH:
#
#   check-debian-packages.sh ARCH
#
# unpacks libllrint1 and libllrint-dev (dpkg-deb -x) into a scratch root,
# checks the structure of the library as it ships there (the object in
# libllrint.a and libllrint.so.1, stripped by the packaging, with Debian's
# flags) with ARCH's binutils, checks that man finds and renders the manual
# page there (man -M ROOT/usr/share/man 3llrint llrint), then builds the C
# caller and the example against that root through llrint.pc and
# find_package(llrint) and runs them (debian/tests/build-callers, the DEP-8
# test): natively for the host; for another architecture with its cross
# toolchain and its toolchain file cmake/<GNU triplet>.cmake, under the
# emulator that the file sets (qemu-user, or for i386 the cross toolchain's
# own loader).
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
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  tools="" undefined=""
else
  gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  tools=$gnu_type-
  # armel's double arithmetic is libgcc's soft-float routines.
  undefined=""
  [[ $arch == armel ]] && undefined="__adddf3 __subdf3"
  export LLRINT_TOOLCHAIN_FILE=$source/cmake/$gnu_type.cmake
  [[ -f $LLRINT_TOOLCHAIN_FILE ]] ||
    { echo "FAIL  no toolchain file cmake/$gnu_type.cmake for the $arch packages" >&2; exit 1; }
  # The emulator that the toolchain file sets, read by CMake itself.
  cat >"$root/emulator.cmake" <<'END'
include(${toolchain})
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${emulator}")
END
  emulator=$(cmake -Dtoolchain="$LLRINT_TOOLCHAIN_FILE" -P "$root/emulator.cmake")
  rm "$root/emulator.cmake"
  read -ra emulator <<<"$emulator"
  ((${#emulator[@]})) ||
    { echo "FAIL  cmake/$gnu_type.cmake sets no CMAKE_CROSSCOMPILING_EMULATOR" >&2; exit 1; }
  # The emulator fixes the guest's library path (qemu: -E LD_LIBRARY_PATH=,
  # the i386 loader: --library-path) to the cross toolchain's libraries;
  # the unpacked libllrint.so.1 goes before them.
  for i in "${!emulator[@]}"; do
    if [[ ${emulator[i]} == LD_LIBRARY_PATH=* ]]; then
      emulator[i]=LD_LIBRARY_PATH=$libdir:${emulator[i]#*=}
    elif ((i > 0)) && [[ ${emulator[i - 1]} == --library-path ]]; then
      emulator[i]=$libdir:${emulator[i]}
    fi
  done
  export LLRINT_RUN="${emulator[*]}"
  echo "== $arch programs run as: $LLRINT_RUN PROGRAM"
fi

echo "== the library as packaged for $arch"
bash tests/check_structure.sh "${tools}nm" "${tools}readelf" "$libdir/libllrint.a" \
  "$libdir/libllrint.so.1" "$undefined"
echo "== the manual page as packaged for $arch"
page=$root/usr/share/man/man3/llrint.3llrint.gz
[[ -f $page ]] || { echo "FAIL  no usr/share/man/man3/llrint.3llrint.gz in libllrint-dev"; exit 1; }
# man finds it by section and name under the root's manual tree, as
# man 3llrint llrint does once the package is installed, and renders it
# without a warning.
rendered=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 \
  -M "$root/usr/share/man" 3llrint llrint 2>"$root/man.warnings") ||
  { cat "$root/man.warnings"; echo "FAIL  man -M $root/usr/share/man 3llrint llrint"; exit 1; }
if [[ -s $root/man.warnings ]]; then
  cat "$root/man.warnings"
  echo "FAIL  the packaged manual page renders with warnings"
  exit 1
fi
head -n 1 <<<"$rendered"
grep -q '^ *llrint - round a double to a signed 64-bit integer' <<<"$rendered" ||
  { echo "FAIL  man 3llrint llrint did not render this library's page"; exit 1; }
echo "ok    man -M <root>/usr/share/man 3llrint llrint renders usr/share/man/man3/llrint.3llrint.gz"
echo "== callers built against the unpacked $arch packages"
bash debian/tests/build-callers "$root"
