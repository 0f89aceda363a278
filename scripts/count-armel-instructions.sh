#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions executed per llrint call on armel, per class of argument and
# sign, for each way armel code is built:
#
#   scripts/count-armel-instructions.sh [FLAVOUR...]
#
#   GCC ARM     cmake/arm-linux-gnueabi.cmake, as the armel preset builds
#   GCC Thumb   the same toolchain with -mthumb (Thumb-1 on armel's ARMv5TE)
#   Clang       cmake/arm-linux-gnueabi-clang.cmake
#
# (FLAVOUR: gcc-arm, gcc-thumb or clang; all three by default.)
#
# Each flavour builds the library (-O2, static) and bench/call_loop.c with its
# own compiler and flags, and runs the loop under qemu-arm with one
# instruction per translation block and every block's execution logged
# (-singlestep -d exec,nochain).  Each log line is one instruction; its guest
# address says whose it is.  A run with K1 calls and one with K2 calls differ
# by exactly K2 - K1 calls, so the difference of the counts divided by that is
# the cost of one call, start-up and loop set-up cancelled out:
#
#   own      instructions inside llrint itself
#   support  those inside __adddf3 and __subdf3 (libgcc, ARM code), and in
#            the linker's interworking stubs through which Thumb code calls
#            them (ld inserts them on armel even though ARMv5TE has BLX)
#
# Every instruction of the difference must lie in main (the loop), in those
# three routines or in those two stubs; anything else (a helper routine, a
# stub to another routine) fails the run rather than go uncounted.  So does a
# GCC ARM count of own instructions above the goal of its row.  The table at
# the end is in the form of docs/performance.md.
set -euo pipefail
shopt -s inherit_errexit  # a failure inside $(...) fails the script too
cd "$(dirname "$0")/.."

triple=arm-linux-gnueabi

# name|title|toolchain file|extra C and C++ flags
flavours=(
  "gcc-arm|GCC ARM|cmake/$triple.cmake|"
  "gcc-thumb|GCC Thumb|cmake/$triple.cmake|-mthumb"
  "clang|Clang ARM|cmake/$triple-clang.cmake|"
)
if (($#)); then
  chosen=()
  for name in "$@"; do
    for flavour in "${flavours[@]}"; do [[ ${flavour%%|*} == "$name" ]] && chosen+=("$flavour"); done
    [[ ${chosen[-1]-} == "$name|"* ]] || { echo "no flavour $name" >&2; exit 2; }
  done
  flavours=("${chosen[@]}")
fi

source scripts/instruction-count-helpers.sh
# The goal of own instructions per class (GCC ARM).
declare -A goals=([below one half]=9 [rounding range]=44 [integral]=26 [saturating]=17 [NaN]=17)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build FLAVOUR TOOLCHAIN FLAGS: configures and builds build/armel-count-FLAVOUR;
# the flags reach the compiler through CFLAGS/CXXFLAGS, which CMake puts
# before the toolchain file's own.
build() {
  local dir=build/armel-count-$1
  CFLAGS=$3 CXXFLAGS=$3 cmake -S . -B "$dir" --fresh --toolchain "$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
    -DLLRINT_BUILD_BENCHMARKS=ON >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$dir" --target call_loop >"$work/build.log" ||
    { cat "$work/build.log" >&2; exit 1; }
  driver=$dir/bench/call_loop
}

# count ENCODING K: prints "own support stubs other" for one run.
count() {
  local log=$work/log
  timeout 300 qemu-arm -singlestep -d exec,nochain -D "$log" "$driver" "$1" "$2"
  awk -v entry="$entry" -v own_range="$llrint_range" -v main_range="$main_range" \
    -v support_ranges="$add_range $sub_range" -v stub_ranges="$add_stub_range $sub_stub_range" \
    -f scripts/count_trace.awk "$log"
}

declare -A own support stubs
failures=()
for flavour in "${flavours[@]}"; do
  IFS='|' read -r name title toolchain flags <<<"$flavour"
  build "$name" "$toolchain" "$flags"
  nm=$triple-nm
  llrint_range=$(range llrint)
  add_range=$(range __adddf3)
  sub_range=$(range __subdf3)
  main_range=$(range main)
  # The interworking stubs, in Thumb programs only.
  add_stub_range=$(range ____adddf3_from_thumb optional)
  sub_stub_range=$(range ____subdf3_from_thumb optional)
  entry=$(($($triple-readelf -h "$driver" | awk '/Entry point address/ { print $4 }') & ~1))
  for i in "${!rows[@]}"; do
    IFS='|' read -r class text encoding <<<"${rows[i]}"
    goal=${goals[$class]}
    counts1=$(count "$encoding" $k1)
    counts2=$(count "$encoding" $k2)
    read -r own1 support1 stubs1 other1 <<<"$counts1"
    read -r own2 support2 stubs2 other2 <<<"$counts2"
    if ((other2 != other1)); then
      echo "$title, $text: $(((other2 - other1) / (k2 - k1))) instructions per call outside" \
        "main, llrint, __adddf3, __subdf3 and the stubs into those two" >&2
      exit 1
    fi
    own[$name,$i]=$(per_call "$own1" "$own2")
    support[$name,$i]=$(per_call "$support1" "$support2")
    stubs[$name,$i]=$(per_call "$stubs1" "$stubs2")
    if [[ $name == gcc-arm ]] && ((own[$name,$i] > goal)); then
      failures+=("$title, $text: ${own[$name,$i]} own instructions, goal $goal")
    fi
  done
done

echo "armel, -O2: GCC $($triple-gcc -dumpfullversion), $(clang-14 --version | head -n 1)," \
  "$(qemu-arm --version | head -n 1)"
echo "instructions per call, from runs of $k1 and $k2 calls: own (inside llrint)" \
  "and with __adddf3 and __subdf3"
echo
header="| argument | goal, own |" rule="|----------|----------:|"
for flavour in "${flavours[@]}"; do
  IFS='|' read -r name title _ <<<"$flavour"
  header+=" $title: own | with support |"
  rule+="----:|----:|"
done
echo "$header"
echo "$rule"
for i in "${!rows[@]}"; do
  IFS='|' read -r class text encoding <<<"${rows[i]}"
  line="| $text ($class) | ${goals[$class]} |"
  for flavour in "${flavours[@]}"; do
    name=${flavour%%|*}
    line+=" ${own[$name,$i]} | $((own[$name,$i] + support[$name,$i] + stubs[$name,$i])) |"
  done
  echo "$line"
done
for flavour in "${flavours[@]}"; do
  IFS='|' read -r name title _ <<<"$flavour"
  for i in "${!rows[@]}"; do
    if ((stubs[$name,$i])); then
      echo
      echo "$title: \"with support\" includes the linker's Thumb-to-ARM stubs into __adddf3" \
        "and __subdf3, ${stubs[$name,$i]} instructions per call in the rounding range."
      break
    fi
  done
done

if ((${#failures[@]})); then
  echo >&2
  printf 'over the goal: %s\n' "${failures[@]}" >&2
  exit 1
fi
