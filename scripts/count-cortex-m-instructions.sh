#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions executed per llrint call on bare-metal Cortex-M, per class of
# argument and sign, for the two cores whose doubles are all software:
#
#   scripts/count-cortex-m-instructions.sh
#
#   Cortex-M0+  cmake/arm-none-eabi-cortex-m0plus.cmake (ARMv6-M, Thumb-1;
#               libgcc's __aeabi_dadd/__aeabi_dsub are C code with __clzsi2)
#   Cortex-M3   cmake/arm-none-eabi-cortex-m3.cmake (ARMv7-M, Thumb-2;
#               libgcc's are one assembly routine with two entries)
#
# Each core's preset flags build the library (RelWithDebInfo, as the presets
# do) and the call loop image bench/cortex_m_call_loop.cpp, which runs on the
# core's qemu-system-arm machine (the toolchain file's LLRINT_QEMU_MACHINE)
# with its argument and call count on the semihosting command line, one
# instruction per translation block and every block's execution logged.  As
# for armel (scripts/count-armel-instructions.sh), a run of K2 calls and one
# of K1 differ by K2 - K1 calls, start-up and loop set-up cancelled out:
#
#   own      instructions inside llrint itself
#   support  those inside libgcc's __aeabi_dadd and __aeabi_dsub, and the
#            __clzsi2 that the C routines call
#
# Every instruction of the difference must lie in main (the loop), llrint or
# those routines; anything else fails the run rather than go uncounted.  So
# does a count of own instructions below the floor of its class, the fewest
# instructions that code of the core's instruction set can execute for it
# (worked out by hand from the listing, in docs/performance.md): a count
# below it means the floor or the count is wrong.  The table at the end is in
# the form of docs/performance.md.
set -euo pipefail
shopt -s inherit_errexit  # a failure inside $(...) fails the script too
cd "$(dirname "$0")/.."

source scripts/instruction-count-helpers.sh
nm=arm-none-eabi-nm

# name|title|toolchain file
cores=(
  "cortex-m0plus|Cortex-M0+|cmake/arm-none-eabi-cortex-m0plus.cmake"
  "cortex-m3|Cortex-M3|cmake/arm-none-eabi-cortex-m3.cmake"
)
# The floor of own instructions per core, class and sign of the argument
# (+ or -): the listing's own path for it with what is not needed taken out
# (docs/performance.md says what, for each).
declare -A floors=(
  [cortex-m0plus,below one half,+]=7 [cortex-m0plus,below one half,-]=7
  [cortex-m0plus,rounding range,+]=46 [cortex-m0plus,rounding range,-]=50
  [cortex-m0plus,integral,+]=28 [cortex-m0plus,integral,-]=30
  [cortex-m0plus,saturating,+]=17 [cortex-m0plus,saturating,-]=17
  [cortex-m0plus,NaN,+]=17 [cortex-m0plus,NaN,-]=17
  [cortex-m3,below one half,+]=6 [cortex-m3,below one half,-]=6
  [cortex-m3,rounding range,+]=37 [cortex-m3,rounding range,-]=39
  [cortex-m3,integral,+]=21 [cortex-m3,integral,-]=23
  [cortex-m3,saturating,+]=14 [cortex-m3,saturating,-]=14
  [cortex-m3,NaN,+]=14 [cortex-m3,NaN,-]=14
)
# floor CORE CLASS ENCODING: the floor of the row (its sign from the
# encoding's top bit).
floor() {
  local sign=+
  ((16#${3:0:1} >= 8)) && sign=-
  echo "${floors[$1,$2,$sign]:?no floor for $1, $2, $sign}"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build NAME TOOLCHAIN: configures and builds build/cortex-m-count-NAME.
build() {
  local dir=build/cortex-m-count-$1
  cmake -S . -B "$dir" --fresh --toolchain "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DLLRINT_BUILD_BENCHMARKS=ON >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$dir" --target cortex_m_call_loop >"$work/build.log" ||
    { cat "$work/build.log" >&2; exit 1; }
  driver=$dir/bench/cortex_m_call_loop.elf
}

# count ENCODING K: prints "own support stubs other" for one run.
count() {
  local log=$work/log status=0
  timeout 300 qemu-system-arm -M "$machine" -nographic -monitor none -serial none \
    -singlestep -d exec,nochain -D "$log" \
    -semihosting-config "enable=on,target=native,arg=call_loop,arg=$1,arg=$2" \
    -kernel "$driver" || status=$?
  if ((status)); then
    echo "the call loop on $machine ended with status $status" >&2
    exit 1
  fi
  awk -v entry="$entry" -v own_range="$llrint_range" -v main_range="$main_range" \
    -v support_ranges="$support_ranges" -v stub_ranges="" -f scripts/count_trace.awk "$log"
}

declare -A own support
failures=()
for core in "${cores[@]}"; do
  IFS='|' read -r name title toolchain <<<"$core"
  machine=$(sed -n 's/^set(LLRINT_QEMU_MACHINE \([^ )]*\))$/\1/p' "$toolchain")
  [[ -n $machine ]] || { echo "no LLRINT_QEMU_MACHINE in $toolchain" >&2; exit 1; }
  build "$name" "$toolchain"
  llrint_range=$(range llrint)
  main_range=$(range main)
  support_ranges="$(range __aeabi_dadd) $(range __aeabi_dsub) $(range __clzsi2 optional)"
  entry=$(($(arm-none-eabi-readelf -h "$driver" | awk '/Entry point address/ { print $4 }') & ~1))
  for i in "${!rows[@]}"; do
    IFS='|' read -r class text encoding <<<"${rows[i]}"
    read -r own1 support1 _ other1 <<<"$(count "$encoding" $k1)"
    read -r own2 support2 _ other2 <<<"$(count "$encoding" $k2)"
    if ((other2 != other1)); then
      echo "$title, $text: $(((other2 - other1) / (k2 - k1))) instructions per call outside" \
        "main, llrint, __aeabi_dadd, __aeabi_dsub and __clzsi2" >&2
      exit 1
    fi
    own[$name,$i]=$(per_call "$own1" "$own2")
    support[$name,$i]=$(per_call "$support1" "$support2")
    floor=$(floor "$name" "$class" "$encoding")
    if ((own[$name,$i] < floor)); then
      failures+=("$title, $text: ${own[$name,$i]} own instructions, below the floor $floor")
    fi
  done
done

echo "Cortex-M, RelWithDebInfo (-O2): GCC $(arm-none-eabi-gcc -dumpfullversion)," \
  "$(qemu-system-arm --version | head -n 1)"
echo "instructions per call, from runs of $k1 and $k2 calls: own (inside llrint)," \
  "its floor, and with libgcc's routines"
echo
header="| argument |" rule="|----------|"
for core in "${cores[@]}"; do
  IFS='|' read -r name title _ <<<"$core"
  header+=" $title: floor | own | with support |"
  rule+="----:|----:|----:|"
done
echo "$header"
echo "$rule"
for i in "${!rows[@]}"; do
  IFS='|' read -r class text encoding <<<"${rows[i]}"
  line="| $text ($class) |"
  for core in "${cores[@]}"; do
    name=${core%%|*}
    line+=" $(floor "$name" "$class" "$encoding") | ${own[$name,$i]} | $((own[$name,$i] + support[$name,$i])) |"
  done
  echo "$line"
done

if ((${#failures[@]})); then
  echo >&2
  printf 'below the floor: %s\n' "${failures[@]}" >&2
  exit 1
fi
