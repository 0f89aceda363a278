#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shape of the built library, read off its object file and shared object:
#
#   check_structure.sh NM READELF ARCHIVE SHARED "UNDEFINED..."
#
# the object's undefined symbols are exactly UNDEFINED (space separated),
# its only global symbol is llrint, its read-only data is the 16-byte table,
# it has no writable data and no absolute relocation; the shared object
# exports llrint alone and needs at most the C library.  SHARED is - where
# there is none (bare metal).
set -euo pipefail

nm=$1 readelf=$2 archive=$3 shared=$4 expected_undefined=$5
failures=0

check() {  # check WHAT EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    printf 'ok    %s: %s\n' "$1" "$3"
  else
    printf 'FAIL  %s: expected [%s], got [%s]\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

sorted_words() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'; }

source "$(dirname "${BASH_SOURCE[0]}")/support/library_object.sh"
library_object "$archive"

# Symbols that the static linker defines itself are anchors of
# position-independent addressing, not dependencies: the GOT (i386), the GP
# value of o32 MIPS and the TOC base of 64-bit PowerPC.
linker_defined='^(_GLOBAL_OFFSET_TABLE_|_gp_disp|\.TOC\.)$'
check "undefined symbols" "$(sorted_words "$expected_undefined")" \
  "$(sorted_words "$("$nm" --undefined-only --format=posix "$object" | awk '{print $1}' |
      grep -Ev "$linker_defined" | tr '\n' ' ')")"
# Sections in COMDAT groups: the linker keeps one copy of each group.
groups=$("$readelf" --wide --section-headers "$object" |
  sed -n 's/^ *\[ *\([0-9]*\)\] /\1 /p' | awk '$8 ~ /G/ { print $1 }' | tr '\n' ' ')
# Symbol table columns are counted from the end: 64-bit PowerPC adds a
# [<localentry>: 8] note to the visibility column of a function with a TOC
# setup, which shifts the section index and the name.  A hidden global in a
# COMDAT group is a compiler helper merged at link time (i686's
# __x86.get_pc_thunk.*), never exported.
check "global symbols" "llrint" \
  "$(sorted_words "$("$readelf" --wide --symbols "$object" |
      awk -v groups=" $groups" '$5 == "GLOBAL" && $(NF - 1) != "UND" &&
        !($6 == "HIDDEN" && index(groups, " " $(NF - 1) " ")) { print $NF }' | tr '\n' ' ')")"
# Weak definitions are allowed only as template instantiations in COMDAT
# groups (an unoptimised build keeps std::bit_cast out of line), which merge
# with the caller's own copy.
check "weak definitions outside COMDAT groups" "" \
  "$(sorted_words "$("$readelf" --wide --symbols "$object" |
      awk -v groups=" $groups" '$5 == "WEAK" && $(NF - 1) ~ /^[0-9]+$/ &&
        index(groups, " " $(NF - 1) " ") == 0 { print $NF }' |
      tr '\n' ' ')")"

# Section sizes by kind, from the flags column (readelf -S -W): allocated (A)
# without W or X is read-only data, unwind tables (.eh_frame, .ARM.exidx)
# aside; W is writable data.
section_bytes() {  # section_bytes AWK-CONDITION-ON-FLAGS
  local total=0 size
  for size in $("$readelf" --wide --section-headers "$object" |
      sed -n 's/^ *\[ *[0-9]*\] //p' | awk "{ flags = \$7 } $1 { print \$5 }"); do
    total=$((total + 0x$size))
  done
  echo "$total"
}
check "read-only data bytes" 16 \
  "$(section_bytes '$2 == "PROGBITS" && $1 !~ /^\.(eh_frame|ARM\.ex)/ && flags ~ /A/ && flags !~ /[WX]/')"
check "writable data bytes" 0 "$(section_bytes 'flags ~ /W/')"

# Relocations of the loaded sections (flag A; debugging information and
# MIPS's .pdr are not loaded) that need an absolute address at load time.
# Each architecture names them its own way; the ones listed are those that
# store an address or its upper bits as such.  Not listed, because they are
# relative to the place, the GOT, the TOC or GP: x86 PC32/PLT32/GOT*,
# AArch64 *_ABS_LO12_NC (the low half of an ADRP page-relative address), ARM
# REL32/PREL31/CALL, PowerPC REL*/TOC16_*, s390x PC*DBL, RISC-V PCREL_* and
# the label differences ADD*/SUB*/SET* of unwind data, MIPS GOT*/GPREL* and
# LO16 after GOT16.  MIPS HI16/LO16 against _gp_disp are the GP setup of o32
# code, relative to the instruction itself.
absolute_types='^R_(X86_64_(8|16|32|32S|64)|386_(8|16|32)|ARM_(.*ABS.*|TARGET1)|'\
'AARCH64_(ABS(16|32|64)|MOVW_[SU]ABS_.*)|PPC64_(U?ADDR.*|TOC)|390_(8|12|16|20|32|64)|'\
'RISCV_(32|64|HI20|LO12_[IS])|MIPS_(16|26|32|64|HI16|HIGHER|HIGHEST))$'
loaded=" $("$readelf" --wide --section-headers "$object" | sed -n 's/^ *\[ *[0-9]*\] //p' |
  awk '$7 ~ /A/ { print $1 }' | tr '\n' ' ')"
absolute=$("$readelf" --wide --relocs "$object" | awk -v loaded="$loaded" -v types="$absolute_types" '
    /^Relocation section/ {
      target = $3; gsub(/\047/, "", target); sub(/^\.rela?/, "", target)
      in_loaded = index(loaded, " " target " ") > 0
    }
    in_loaded && $3 ~ types && $5 != "_gp_disp" { print $3 " " $5 }' | sort -u | tr '\n' ' ')
check "absolute relocations" "" "${absolute% }"

if [[ $shared != - ]]; then
  check "symbols the shared object exports" "llrint" \
    "$(sorted_words "$("$nm" --dynamic --extern-only --defined-only --format=posix "$shared" | awk '{print $1}' | tr '\n' ' ')")"
  check "libraries the shared object needs besides the C library" "" \
    "$(sorted_words "$("$readelf" --dynamic "$shared" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -v '^libc\.so\.' | tr '\n' ' ')")"
fi

exit $((failures > 0))
