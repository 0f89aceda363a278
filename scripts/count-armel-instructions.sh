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
k1=100 k2=200  # the same number of digits: parsing K costs the same in both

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

# class|argument as printed|64-bit encoding|goal for own instructions (GCC ARM)
rows=(
  "below one half|0.3|3fd3333333333333|9"
  "below one half|−0.3|bfd3333333333333|9"
  "rounding range|12345.678|40c81cd6c8b43958|44"
  "rounding range|−12345.678|c0c81cd6c8b43958|44"
  "integral|\`0x1.23456789abcdep60\`|43b23456789abcde|26"
  "integral|\`−0x1.23456789abcdep60\`|c3b23456789abcde|26"
  "saturating|2^64|43f0000000000000|17"
  "saturating|−2^64|c3f0000000000000|17"
  "saturating|+inf|7ff0000000000000|17"
  "saturating|−inf|fff0000000000000|17"
  "NaN|quiet NaN|7ff8000000000000|17"
  "NaN|quiet NaN, sign set|fff8000000000000|17"
)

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

# range SYMBOL: the routine's address range [start, end), in decimal, from the
# symbol table (nm -S prints address and size in hex); "0 0" if the program
# has no such symbol and OPTIONAL is given.  A Thumb routine's symbol may have
# bit 0 set; its instructions start one byte lower.
range() {  # range SYMBOL [OPTIONAL]
  local line start size
  line=$($triple-nm -S --defined-only "$driver" | awk -v s="$1" '$4 == s && !found++ { print $1, $2 }')
  if [[ -z $line ]]; then
    [[ -n ${2-} ]] && { echo 0 0; return; }
    echo "no sized symbol $1 in $driver" >&2
    exit 1
  fi
  read -r start size <<<"$line"
  start=$((16#$start & ~1))
  echo $start $((start + 16#$size))
}

# count ENCODING K: prints "own support stubs other" for one run.
# qemu 7.2 writes "Trace <cpu>: <host address> [<cs base>/<guest pc>/<flags>/
# <cflags>] <symbol>"; the guest pc is the second field in the brackets (the
# first hex number on the line is the host's translated code).  The first
# line must be the entry point, or the format is not the one assumed here.
count() {
  local log=$work/log
  timeout 300 qemu-arm -singlestep -d exec,nochain -D "$log" "$driver" "$1" "$2"
  awk -v entry="$entry" -v own_range="$llrint_range" -v main_range="$main_range" \
    -v support_ranges="$add_range $sub_range" -v stub_ranges="$add_stub_range $sub_stub_range" '
    function hex(s,   v, i) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    # inside(PC, RANGES): whether PC lies in one of the pairs "start end ..."
    function inside(pc, ranges,   n, r, i) {
      n = split(ranges, r, " ")
      for (i = 1; i < n; i += 2) if (pc >= r[i] + 0 && pc < r[i + 1] + 0) return 1
      return 0
    }
    /^Trace [0-9]+: / {
      if (!match($0, /\[[0-9a-fA-F]+\/[0-9a-fA-F]+\//)) { bad++; next }
      field = substr($0, RSTART + 1, RLENGTH - 2)
      pc = hex(tolower(substr(field, index(field, "/") + 1)))
      if (++total == 1 && pc != entry) {
        printf "first traced pc 0x%x is not the entry point 0x%x\n", pc, entry > "/dev/stderr"
        exit 3
      }
      if (inside(pc, own_range)) own++
      else if (inside(pc, support_ranges)) support++
      else if (inside(pc, stub_ranges)) stubs++
      else if (!inside(pc, main_range)) other++
    }
    END {
      if (bad || total == 0) { print "unrecognised trace lines" > "/dev/stderr"; exit 3 }
      print own + 0, support + 0, stubs + 0, other + 0
    }' "$log"
}

# per_call COUNT1 COUNT2: the difference of two runs over the difference of
# their calls.
per_call() {
  local difference=$(($2 - $1)) calls=$((k2 - k1))
  if ((difference % calls)); then
    echo "a call does not cost a whole number of instructions ($difference / $calls)" >&2
    exit 1
  fi
  echo $((difference / calls))
}

declare -A own support stubs
failures=()
for flavour in "${flavours[@]}"; do
  IFS='|' read -r name title toolchain flags <<<"$flavour"
  build "$name" "$toolchain" "$flags"
  llrint_range=$(range llrint)
  add_range=$(range __adddf3)
  sub_range=$(range __subdf3)
  main_range=$(range main)
  # The interworking stubs, in Thumb programs only.
  add_stub_range=$(range ____adddf3_from_thumb optional)
  sub_stub_range=$(range ____subdf3_from_thumb optional)
  entry=$(($($triple-readelf -h "$driver" | awk '/Entry point address/ { print $4 }') & ~1))
  for i in "${!rows[@]}"; do
    IFS='|' read -r class text encoding goal <<<"${rows[i]}"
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
  IFS='|' read -r class text encoding goal <<<"${rows[i]}"
  line="| $text ($class) | $goal |"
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
