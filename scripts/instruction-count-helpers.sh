# SPDX-License-Identifier: MIT
# The common part of scripts/count-armel-instructions.sh and
# scripts/count-cortex-m-instructions.sh, sourced by both from the checkout's
# top: the arguments they count, the two runs' call counts, and the helpers
# that turn a program's symbols and two runs' traces (scripts/count_trace.awk)
# into instructions per call.

# The arguments, as class|argument as printed|64-bit encoding.
mapfile -t rows < <(grep -v '^#' bench/count_arguments.txt)
k1=100 k2=200  # the same number of digits: parsing K costs the same in both

# range SYMBOL [OPTIONAL]: the routine's address range [start, end), in
# decimal, from the symbol table of $driver ($nm -S prints address and size in
# hex); "0 0" if the program has no such symbol and OPTIONAL is given.  A
# Thumb routine's symbol may have bit 0 set; its instructions start one byte
# lower.
range() {
  local line start size
  line=$($nm -S --defined-only "$driver" | awk -v s="$1" '$4 == s && !found++ { print $1, $2 }')
  if [[ -z $line ]]; then
    [[ -n ${2-} ]] && { echo 0 0; return; }
    echo "no sized symbol $1 in $driver" >&2
    exit 1
  fi
  read -r start size <<<"$line"
  start=$((16#$start & ~1))
  echo $start $((start + 16#$size))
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
