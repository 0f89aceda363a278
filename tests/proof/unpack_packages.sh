#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The files that the machine-code proof reads, exactly as the Debian packages
# ship them:
#
#   unpack_packages.sh PACKAGES_DIR OUT ARCH...
#
# unpacks libllrint1, libllrint-dev and libllrint1-dbgsym of each ARCH from
# PACKAGES_DIR/ARCH (where scripts/build-debian-packages.sh and
# scripts/cross-build-debian-packages.sh leave them) into OUT/ARCH with
# dpkg-deb -x, and links the library's debugging file as
# OUT/ARCH/libllrint.so.1.debug.  ARCH "all" is the firmware package
# libllrint-arm-none-eabi-dev, which the host's build leaves beside the
# host's packages.  A missing package fails: the proof is of what ships, and
# nothing else stands in for it.
set -euo pipefail
packages=${1:?usage: unpack_packages.sh PACKAGES_DIR OUT ARCH...}
out=${2:?usage: unpack_packages.sh PACKAGES_DIR OUT ARCH...}
shift 2
for arch in "$@"; do
  rm -rf "${out:?}/$arch"
  mkdir -p "$out/$arch"
  folder=$packages/$arch names=(libllrint1 libllrint-dev libllrint1-dbgsym)
  if [[ $arch == all ]]; then
    folder=$packages/$(dpkg --print-architecture) names=(libllrint-arm-none-eabi-dev)
  fi
  for package in "${names[@]}"; do
    debs=("$folder/${package}_"*"_$arch.deb")
    if [[ ! -e ${debs[0]} ]]; then
      echo "FAIL  no $package package for $arch in $folder: run" \
        "scripts/build-debian-packages.sh and scripts/cross-build-debian-packages.sh first" >&2
      exit 1
    fi
    if ((${#debs[@]} != 1)); then
      echo "FAIL  more than one $package package for $arch in $folder: ${debs[*]}" >&2
      exit 1
    fi
    dpkg-deb -x "${debs[0]}" "$out/$arch"
    echo "$arch: $(basename "${debs[0]}")"
  done
  [[ $arch == all ]] && continue
  # The debugging file is named by the build ID of the library; a link with a
  # fixed name lets the tests pass it on (the prover checks that the IDs match).
  debug=("$out/$arch/usr/lib/debug/.build-id/"*/*.debug)
  if ((${#debug[@]} != 1)) || [[ ! -e ${debug[0]} ]]; then
    echo "FAIL  expected one debugging file in libllrint1-dbgsym for $arch: ${debug[*]}" >&2
    exit 1
  fi
  ln -s "${debug[0]#"$out/$arch/"}" "$out/$arch/libllrint.so.1.debug"
done
