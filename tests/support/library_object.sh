# SPDX-License-Identifier: MIT
# Sourced by the checks that read the library's object out of its archive.
#
#   library_object ARCHIVE
#
# extracts ARCHIVE into a temporary folder (removed when the script exits)
# and sets object to its member.  The library is one source file, so the
# archive holds exactly one object; any other count fails the check here.
library_object() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && ar x "$1") || exit 1
  # .o, or .obj where CMake knows no system (bare metal).
  local objects=("$work"/*.o "$work"/*.obj)
  local present=()
  for object in "${objects[@]}"; do [[ -e $object ]] && present+=("$object"); done
  objects=("${present[@]}")
  if ((${#objects[@]} != 1)) || [[ ! -e ${objects[0]} ]]; then
    echo "FAIL  expected one object in $1, found: $(ls "$work")"
    exit 1
  fi
  object=${objects[0]}
}
