#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions executed per llrint call on armel, per class of argument:
#
#   scripts/count-armel-instructions.sh
#
# Builds the library for armel as the armel preset does (-O2), links it
# statically into bench/call_loop.c, and runs that under qemu-arm with one
# instruction per translation block and every block's execution logged
# (-singlestep -d exec,nochain).  Each log line is one instruction; its guest
# address says whose it is.  A run with K1 calls and one with K2 calls differ
# by exactly K2 - K1 calls, so the difference of the counts divided by that is
# the cost of one call, start-up and loop set-up cancelled out:
#
#   own      instructions inside llrint itself
#   support  own plus those inside __adddf3 and __subdf3
#
# Every instruction of the difference must lie in main (the loop) or in those
# three routines; anything else fails the run rather than go uncounted.
set -euo pipefail
cd "$(dirname "$0")/.."

triple=arm-linux-gnueabi
build=build/armel-count
k1=100 k2=200  # the same number of digits: parsing K costs the same in both

cmake -S . -B "$build" --toolchain cmake/$triple.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$build" --target llrint >/dev/null
driver=$build/call_loop
$triple-gcc -std=c11 -O2 -fno-builtin -Wall -Wextra -Werror -static -Iinclude \
  bench/call_loop.c "$build/libllrint.a" -o "$driver"

# Address ranges [start, end) of the routines, in decimal, from the symbol
# table (nm -S prints address and size in hex).
range() {  # range SYMBOL
  local line
  line=$($triple-nm -S --defined-only "$driver" | awk -v s="$1" '$4 == s && !found++ { print $1, $2 }')
  [[ -n $line ]] || { echo "no sized symbol $1 in $driver" >&2; exit 1; }
  read -r start size <<<"$line"
  echo $((16#$start)) $((16#$start + 16#$size))
}
read -r llrint_start llrint_end < <(range llrint)
read -r add_start add_end < <(range __adddf3)
read -r sub_start sub_end < <(range __subdf3)
read -r main_start main_end < <(range main)
entry=$(($($triple-readelf -h "$driver" | awk '/Entry point address/ { print $4 }')))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count ENCODING K: prints "own own+support other" for one run.
# qemu 7.2 writes "Trace <cpu>: <host address> [<cs base>/<guest pc>/<flags>/
# <cflags>] <symbol>"; the guest pc is the second field in the brackets (the
# first hex number on the line is the host's translated code).  The first
# line must be the entry point, or the format is not the one assumed here.
count() {
  local log=$work/log
  timeout 300 qemu-arm -singlestep -d exec,nochain -D "$log" "$driver" "$1" "$2"
  awk -v entry="$entry" \
    -v ls="$llrint_start" -v le="$llrint_end" -v as="$add_start" -v ae="$add_end" \
    -v ss="$sub_start" -v se="$sub_end" -v ms="$main_start" -v me="$main_end" '
    function hex(s,   v, i) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    /^Trace [0-9]+: / {
      if (!match($0, /\[[0-9a-fA-F]+\/[0-9a-fA-F]+\//)) { bad++; next }
      field = substr($0, RSTART + 1, RLENGTH - 2)
      pc = hex(tolower(substr(field, index(field, "/") + 1)))
      if (++total == 1 && pc != entry) {
        printf "first traced pc 0x%x is not the entry point 0x%x\n", pc, entry > "/dev/stderr"
        exit 3
      }
      if (pc >= ls && pc < le) own++
      else if ((pc >= as && pc < ae) || (pc >= ss && pc < se)) support++
      else if (pc < ms || pc >= me) other++
    }
    END {
      if (bad || total == 0) { print "unrecognised trace lines" > "/dev/stderr"; exit 3 }
      print own + 0, own + support, other + 0
    }' "$log"
}

# Per call: the difference of two runs over the difference of their calls.
per_call() {  # per_call COUNT1 COUNT2
  local difference=$(($2 - $1)) calls=$((k2 - k1))
  if ((difference % calls)); then
    echo "a call does not cost a whole number of instructions ($difference / $calls)" >&2
    exit 1
  fi
  echo $((difference / calls))
}

classes=(
  "below one half|0.3|3fd3333333333333"
  "rounding range, positive|12345.678|40c81cd6c8b43958"
  "rounding range, negative|-12345.678|c0c81cd6c8b43958"
  "integral, >= 2^52|0x1.23456789abcdep60|43b23456789abcde"
  "saturating, >= 2^63|2^64|43f0000000000000"
  "NaN|quiet NaN|7ff8000000000000"
)

echo "armel, -O2 ($($triple-gcc -dumpfullversion)), $(qemu-arm --version | head -n 1)"
echo "instructions per call, from runs of $k1 and $k2 calls"
printf '%-26s %-22s %5s %13s\n' class argument own own+support
for row in "${classes[@]}"; do
  IFS='|' read -r name text encoding <<<"$row"
  counts1=$(count "$encoding" $k1)
  counts2=$(count "$encoding" $k2)
  read -r own1 all1 other1 <<<"$counts1"
  read -r own2 all2 other2 <<<"$counts2"
  if ((other2 != other1)); then
    echo "$name: $(((other2 - other1) / (k2 - k1))) instructions per call outside main, llrint," \
      "__adddf3 and __subdf3" >&2
    exit 1
  fi
  own=$(per_call "$own1" "$own2")
  all=$(per_call "$all1" "$all2")
  printf '%-26s %-22s %5d %13d\n' "$name" "$text" "$own" "$all"
done
