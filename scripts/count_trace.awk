# SPDX-License-Identifier: MIT
# Counts the instructions of one run's execution trace by whose they are,
# for scripts/count-armel-instructions.sh and
# scripts/count-cortex-m-instructions.sh:
#
#   awk -v entry=PC -v own_range=RANGES -v main_range=RANGES \
#       -v support_ranges=RANGES -v stub_ranges=RANGES -f count_trace.awk LOG
#
# LOG is qemu's trace with one instruction per translation block and every
# block's execution logged (-singlestep -d exec,nochain); qemu 7.2 writes
# "Trace <cpu>: <host address> [<cs base>/<guest pc>/<flags>/<cflags>]
# <symbol>", the guest pc being the second field in the brackets (the first
# hex number on the line is the host's translated code).  The first line must
# be the entry point (PC, decimal), or the format is not the one assumed here.
# RANGES are decimal pairs "start end ..." of half-open address ranges; the
# stubs' may be empty.  Prints "own support stubs other": the instructions
# inside the own ranges (llrint), the support ones (the floating-point
# routines), the stubs' (the linker's), and those outside all of these and
# main's.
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
}