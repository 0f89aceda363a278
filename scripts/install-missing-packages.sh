# SPDX-License-Identifier: MIT
# Installs the Debian packages that a script needs and that are missing:
#
#   source scripts/install-missing-packages.sh
#   install_missing_packages [OPTION...] [PACKAGE...]
#
#   --no-install-recommends   install the packages without their recommends
#   --add-architecture ARCH   add ARCH to dpkg's architectures first if it is
#                             not there (PACKAGE may then be NAME:ARCH)
#   --build-dep DIR           also the build dependencies of the source tree
#                             DIR that dpkg-checkbuilddeps finds missing,
#                             installed by apt-get build-dep
#   --host-architecture ARCH  for --build-dep: the architecture built for
#   --build-profiles LIST     for --build-dep: the build profiles
#   --arch-only               for --build-dep: without Build-Depends-Indep
#                             (what dpkg-buildpackage -B needs)
#   --keep-installed          install nothing if apt-get would upgrade,
#                             downgrade or remove an installed package to
#                             install PACKAGE... (it asks apt-get -s first)
#
# PACKAGE is NAME, NAME:ARCH, or either with =VERSION, which pins that
# version.  A package counts as installed when dpkg-query reports it
# "install ok installed" (and of VERSION, if pinned).  Nothing missing:
# nothing runs, and no root is needed.
# Something missing: as root, the package lists are updated once (not again
# in the scripts that this one runs: LLRINT_APT_UPDATED is exported, and
# cleared when an architecture is added), then apt-get install -y and
# apt-get build-dep -y install what is missing, waiting up to 10 minutes for
# another apt or dpkg run to release its lock.  Not root: the function names
# what is missing and returns 1.

llrint_apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

install_missing_packages() {
  local recommends=() architecture="" tree="" host_architecture="" profiles="" keep=no arch_only=no
  while (($#)); do
    case $1 in
      --no-install-recommends) recommends=(--no-install-recommends); shift ;;
      --add-architecture) architecture=$2; shift 2 ;;
      --build-dep) tree=$2; shift 2 ;;
      --host-architecture) host_architecture=$2; shift 2 ;;
      --build-profiles) profiles=$2; shift 2 ;;
      --arch-only) arch_only=yes; shift ;;
      --keep-installed) keep=yes; shift ;;
      --) shift; break ;;
      -*) echo "install_missing_packages: unknown option $1" >&2; return 2 ;;
      *) break ;;
    esac
  done

  local missing=() package wanted
  for package in "$@"; do
    wanted="install ok installed"
    [[ $package == *=* ]] && wanted+=" ${package#*=}"
    [[ "$(dpkg-query -W -f='${Status} ${Version}' "${package%%=*}" 2>/dev/null)" == "$wanted"* ]] ||
      missing+=("$package")
  done
  local add_architecture=no
  if [[ -n $architecture && $architecture != "$(dpkg --print-architecture)" ]] &&
    ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    add_architecture=yes
  fi
  local check=() build_dep=()
  [[ -n $host_architecture ]] && { check+=(-a "$host_architecture"); build_dep+=(-a "$host_architecture"); }
  [[ -n $profiles ]] && { check+=(-P "$profiles"); build_dep+=(--build-profiles="$profiles"); }
  [[ $arch_only == yes ]] && { check+=(-B); build_dep+=(--arch-only); }
  local build_deps_missing=no
  if [[ -n $tree ]] && ! (cd "$tree" && dpkg-checkbuilddeps "${check[@]}"); then
    build_deps_missing=yes
  fi
  if ((${#missing[@]} == 0)) && [[ $add_architecture == no && $build_deps_missing == no ]]; then
    return 0
  fi

  local what=()
  [[ $add_architecture == yes ]] && what+=("the architecture $architecture")
  ((${#missing[@]})) && what+=("${missing[*]}")
  [[ $build_deps_missing == yes ]] && what+=("the build dependencies of $tree${host_architecture:+ for $host_architecture}${profiles:+ ($profiles)}")
  local list
  list=$(IFS=,; echo "${what[*]}" | sed 's/,/, /g')
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root, or install these first: $list" >&2
    return 1
  fi
  echo "== installing: $list"
  if [[ $add_architecture == yes ]]; then
    dpkg --add-architecture "$architecture" || return 1
    LLRINT_APT_UPDATED=""
  fi
  if [[ ${LLRINT_APT_UPDATED:-} != yes ]]; then
    llrint_apt_get update || return 1
    export LLRINT_APT_UPDATED=yes
  fi
  if ((${#missing[@]})); then
    if [[ $keep == yes ]]; then
      # apt-get -s marks each installed package it would replace or remove
      # with its present version in brackets.
      local changed
      changed=$(llrint_apt_get install -s "${recommends[@]}" "${missing[@]}" |
        sed -n 's/^\(Inst\|Remv\) \([^ ]*\) \[\([^]]*\)\].*/\2 \3/p') || return 1
      if [[ -n $changed ]]; then
        echo "install_missing_packages: installing ${missing[*]} would upgrade, downgrade or" \
          "remove these installed packages, so nothing is installed:" >&2
        sed 's/^/  /' <<<"$changed" >&2
        return 1
      fi
    fi
    llrint_apt_get install -y "${recommends[@]}" "${missing[@]}" || return 1
  fi
  if [[ $build_deps_missing == yes ]]; then
    llrint_apt_get build-dep -y "${recommends[@]}" "${build_dep[@]}" "$tree" || return 1
  fi
}
