#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shape of the built library, read off its object file and shared object:
#
#   check_structure.sh NM READELF ARCHIVE SHARED "UNDEFINED..."
#
# the object's undefined symbols are exactly UNDEFINED (space separated),
# its only global symbol is llrint, its read-only data is the 16-byte table,
# it has no writable data and no absolute relocation; the shared object
# exports llrint alone and needs at most the C library.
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

check "undefined symbols" "$(sorted_words "$expected_undefined")" \
  "$(sorted_words "$("$nm" --undefined-only --format=posix "$object" | awk '{print $1}' | tr '\n' ' ')")"
check "global symbols" "llrint" \
  "$(sorted_words "$("$readelf" --wide --symbols "$object" |
      awk '$5 == "GLOBAL" && $7 != "UND" { print $8 }' | tr '\n' ' ')")"
# Weak definitions are allowed only as template instantiations in COMDAT
# groups (an unoptimised build keeps std::bit_cast out of line), which merge
# with the caller's own copy.
groups=$("$readelf" --wide --section-headers "$object" |
  sed -n 's/^ *\[ *\([0-9]*\)\] /\1 /p' | awk '$8 ~ /G/ { print $1 }' | tr '\n' ' ')
check "weak definitions outside COMDAT groups" "" \
  "$(sorted_words "$("$readelf" --wide --symbols "$object" |
      awk -v groups=" $groups" '$5 == "WEAK" && $7 ~ /^[0-9]+$/ && index(groups, " " $7 " ") == 0 { print $8 }' |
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

# Relocations of the loaded sections (debugging information aside) that
# would need an absolute address at load time.
absolute=$("$readelf" --wide --relocs "$object" | awk '
    /^Relocation section/ { loaded = ($3 !~ /debug/) }
    loaded && $3 ~ /^R_/ && $3 ~ /ABS|_32$|_64$/ { print $3 }' | sort -u | tr '\n' ' ')
check "absolute relocations" "" "${absolute% }"

check "symbols the shared object exports" "llrint" \
  "$(sorted_words "$("$nm" --dynamic --extern-only --defined-only --format=posix "$shared" | awk '{print $1}' | tr '\n' ' ')")"
check "libraries the shared object needs besides the C library" "" \
  "$(sorted_words "$("$readelf" --dynamic "$shared" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
      grep -v '^libc\.so\.' | tr '\n' ' ')")"

exit $((failures > 0))
