#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package libllrint-arm-none-eabi-dev that scripts/build-debian-packages.sh
# left in build/debian/<host architecture>, or the .deb file DEB:
#
#   check-debian-arm-none-eabi-package.sh [DEB]
#
# The cores are those of debian/arm-none-eabi-cores (one for each toolchain
# file cmake/arm-none-eabi-<core>.cmake, with its options and multilib).
#
# First the files, unpacked (dpkg-deb -x) into a scratch root: the header,
# and one libllrint.a for each core in /usr/lib/arm-none-eabi/lib/<multilib>
# and none anywhere else; each archive's object carries its core's
# architecture attributes (readelf -A: Tag_CPU_arch, the M profile, and the
# hard-float ABI's Tag_ABI_VFP_args on the M4F alone), calls nothing but
# __aeabi_dadd and __aeabi_dsub, and has the 16-byte table as its only data
# and no absolute relocation (tests/check_structure.sh).  The same checks
# must fail on a copy of the root with two cores' archives swapped.
#
# Then installed (dpkg -i, as root; purged again however the check ends, and
# refused if the package is already on the machine): for each core,
# arm-none-eabi-gcc <core options> -print-file-name=libllrint.a names the
# shipped archive, and examples/firmware/firmware.c, which includes
# <llrint.h>, compiles with the installed header and links with -lllrint
# -lgcc, -nostdlib -nostartfiles and its own entry point, and no -I or -L,
# the linker taking llrint from the core's archive and the two routines
# from the core's libgcc; and the same through CMake (examples/firmware,
# with the core's toolchain file).  There is no C library for the target:
# none may be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

source scripts/install-missing-packages.sh
# Without the compiler's recommends, which are a C library (newlib).
install_missing_packages --no-install-recommends gcc-arm-none-eabi binutils-arm-none-eabi cmake make

package=libllrint-arm-none-eabi-dev
if [[ -n ${1:-} ]]; then
  deb=$(realpath "$1")
else
  debs=("build/debian/$(dpkg --print-architecture)/${package}_"*_all.deb)
  [[ -e ${debs[0]} ]] ||
    { echo "FAIL  no $package package: run scripts/build-debian-packages.sh first" >&2; exit 1; }
  deb=$(realpath "${debs[0]}")
fi
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    printf 'ok    %s: %s\n' "$1" "$3"
  else
    printf 'FAIL  %s: expected [%s], got [%s]\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# What each core's object must say of itself (readelf -A), by core: the
# architecture, and the float ABI where it is not the base one.  A core
# without a row fails.
declare -A cpu_arch=([cortex-m0plus]=v6S-M [cortex-m3]=v7 [cortex-m4f]=v7E-M
  [cortex-m33]=v8-M.mainline)
declare -A vfp_args=([cortex-m4f]="VFP registers")

listing=$(debian/arm-none-eabi-cores)
cores=() multilibs=() flags=()
while IFS=$'\t' read -r core multilib options; do
  cores+=("$core") multilibs+=("$multilib") flags+=("$options")
done <<<"$listing"
((${#cores[@]})) || { echo "FAIL  debian/arm-none-eabi-cores lists no core" >&2; exit 1; }

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# check_files ROOT: the checks of the unpacked files; they add to failures.
check_files() {
  local root=$1 i core archive attributes expected found
  check "header" "usr/lib/arm-none-eabi/include/llrint.h" \
    "$(cd "$root" && find usr -name llrint.h | xargs)"
  cmp -s "$root/usr/lib/arm-none-eabi/include/llrint.h" "$source/include/llrint.h" ||
    { echo "FAIL  the packaged llrint.h is not include/llrint.h"; failures=$((failures + 1)); }
  expected=$(printf 'usr/lib/arm-none-eabi/lib/%s/libllrint.a\n' "${multilibs[@]}" | sort | xargs)
  found=$(cd "$root" && find usr -type f -name '*.a' | sort | xargs)
  check "archives (every .a file)" "$expected" "$found"
  for i in "${!cores[@]}"; do
    core=${cores[i]}
    archive=$root/usr/lib/arm-none-eabi/lib/${multilibs[i]}/libllrint.a
    echo "== $core: usr/lib/arm-none-eabi/lib/${multilibs[i]}/libllrint.a"
    if [[ ! -f $archive ]]; then
      echo "FAIL  $core: no archive in its multilib folder"
      failures=$((failures + 1))
      continue
    fi
    if [[ -z ${cpu_arch[$core]:-} ]]; then
      echo "FAIL  $core: no expected Tag_CPU_arch in $0"
      failures=$((failures + 1))
      continue
    fi
    attributes=$(arm-none-eabi-readelf -A "$archive")
    check "$core Tag_CPU_arch" "${cpu_arch[$core]}" \
      "$(sed -n 's/^ *Tag_CPU_arch: //p' <<<"$attributes")"
    check "$core Tag_CPU_arch_profile" Microcontroller \
      "$(sed -n 's/^ *Tag_CPU_arch_profile: //p' <<<"$attributes")"
    check "$core Tag_ABI_VFP_args" "${vfp_args[$core]:-}" \
      "$(sed -n 's/^ *Tag_ABI_VFP_args: //p' <<<"$attributes")"
    bash tests/check_structure.sh arm-none-eabi-nm arm-none-eabi-readelf "$archive" - \
      "__aeabi_dadd __aeabi_dsub" || failures=$((failures + 1))
  done
}

echo "== the files of $(basename "$deb")"
root=$work/root
dpkg-deb -x "$deb" "$root"
check_files "$root"
check "copyright" "usr/share/doc/$package/copyright" \
  "$(cd "$root" && find usr/share/doc -name copyright | xargs)"

# The negative control: the first two cores' archives swapped.
if ((failures == 0 && ${#cores[@]} >= 2)); then
  echo "== the same checks on a copy with the ${cores[0]} and ${cores[1]} archives swapped"
  swapped=$work/swapped
  cp -a "$root" "$swapped"
  first=$swapped/usr/lib/arm-none-eabi/lib/${multilibs[0]}/libllrint.a
  second=$swapped/usr/lib/arm-none-eabi/lib/${multilibs[1]}/libllrint.a
  mv "$first" "$work/archive" && mv "$second" "$first" && mv "$work/archive" "$second"
  before=$failures
  check_files "$swapped" >"$work/swapped.log" 2>&1 || true
  refuted=$((failures - before))
  failures=$before
  if ((refuted > 0)); then
    grep '^FAIL' "$work/swapped.log" | sed 's/^FAIL /ok    refuted:/'
  else
    cat "$work/swapped.log"
    echo "FAIL  the checks pass on swapped archives"
    failures=$((failures + 1))
  fi
fi

if ((failures)); then
  echo "FAIL  $failures check(s) of the unpacked files failed; not installed"
  exit 1
fi

echo "== installed"
# (dpkg-query fails for a pattern that no package name matches.)
libraries=$({ dpkg-query -W -f='${Package} ${db:Status-Status}\n' '*newlib*' '*picolibc*' 2>/dev/null ||
  true; } | awk '$2 == "installed" { print $1 }' | xargs)
check "C libraries for the target on this machine" "" "$libraries"
present() {
  dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null |
    grep -vx -e not-installed -e config-files || true
}
if [[ -n $(present) ]]; then
  echo "FAIL  $package is already on this machine, so not tested here" >&2
  exit 1
fi
[[ $(id -u) -eq 0 ]] || { echo "FAIL  the check installs $package: run as root" >&2; exit 1; }
remove() {
  if [[ -n $(present) ]]; then
    echo "== removing $package again"
    dpkg --purge "$package" >/dev/null
  fi
  if [[ -n $(present) ]]; then
    echo "FAIL  $package is still on this machine" >&2
    return 1
  fi
  echo "ok    $package is not on this machine any more"
}
trap 'status=$?; remove || status=1; cleanup; exit $status' EXIT
# dpkg itself: the package depends on nothing, and apt-get takes seconds to
# read this machine's package lists of many architectures.
dpkg -i "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL  dpkg -i $deb"; exit 1; }

firmware=$source/examples/firmware
for i in "${!cores[@]}"; do
  core=${cores[i]}
  read -ra options <<<"${flags[i]}"
  shipped=/usr/lib/arm-none-eabi/lib/${multilibs[i]}/libllrint.a
  echo "== $core: ${flags[i]}"
  check "$core -print-file-name=libllrint.a" "$shipped" \
    "$(realpath -m "$(arm-none-eabi-gcc "${options[@]}" -print-file-name=libllrint.a)")"
  mkdir "$work/$core"
  cd "$work/$core"
  # -M lists the headers that the compiler took.
  header=$(arm-none-eabi-gcc "${options[@]}" -ffreestanding -fno-builtin -M "$firmware/firmware.c" |
    tr -s ' \\' '\n\n' | grep '/llrint\.h$' || true)
  check "$core #include <llrint.h>" /usr/lib/arm-none-eabi/include/llrint.h \
    "$(realpath -m "$header")"
  # -y (--trace-symbol) names the file that defines each symbol the link takes.
  if arm-none-eabi-gcc "${options[@]}" -ffreestanding -fno-builtin -Wall -Wextra -Werror \
      -nostdlib -nostartfiles -Wl,--entry=firmware_entry \
      -Wl,-y,llrint,-y,__aeabi_dadd,-y,__aeabi_dsub \
      -o firmware.elf "$firmware/firmware.c" -lllrint -lgcc >trace.log 2>&1; then
    check "$core link warnings" "" "$(grep -i 'warning' trace.log || true)"
    libgcc=$(realpath -m "$(arm-none-eabi-gcc "${options[@]}" -print-libgcc-file-name)")
    for symbol in llrint __aeabi_dadd __aeabi_dsub; do
      expected=$libgcc
      [[ $symbol == llrint ]] && expected=$shipped
      check "$core $symbol linked from" "$expected" \
        "$(sed -n "s/^.*: \([^ ]*\)([^)]*): definition of $symbol\$/\1/p" trace.log | xargs -r realpath -m | xargs)"
    done
  else
    cat trace.log
    echo "FAIL  $core: firmware.c did not link with -lllrint -lgcc"
    failures=$((failures + 1))
  fi
  cd "$source"
done

echo "== examples/firmware through CMake, with each core's toolchain file"
# The flags from the environment, which CMake puts before the toolchain
# file's (a CMAKE_C_FLAGS given here would replace them).
for core in "${cores[@]}"; do
  CFLAGS=-fno-builtin LDFLAGS=-Wl,-y,llrint \
    cmake -S "$firmware" -B "$work/cmake-$core" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/arm-none-eabi-$core.cmake" >"$work/cmake-$core.log" 2>&1 &&
    cmake --build "$work/cmake-$core" >>"$work/cmake-$core.log" 2>&1 &
done
wait
for i in "${!cores[@]}"; do
  core=${cores[i]}
  log=$work/cmake-$core.log
  if [[ -f $work/cmake-$core/firmware.elf ]]; then
    check "$core CMake: llrint linked from" "/usr/lib/arm-none-eabi/lib/${multilibs[i]}/libllrint.a" \
      "$(sed -n 's/^.*: \([^ ]*\)([^)]*): definition of llrint$/\1/p' "$log" | xargs -r realpath -m | xargs)"
  else
    cat "$log"
    echo "FAIL  $core: examples/firmware did not build with cmake/arm-none-eabi-$core.cmake"
    failures=$((failures + 1))
  fi
done

if ((failures)); then
  echo "FAIL  $failures check(s) of $package failed"
  exit 1
fi
echo "ok    $package: every core's archive is where arm-none-eabi-gcc finds it, and links"
