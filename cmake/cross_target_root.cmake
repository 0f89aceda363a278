# SPDX-License-Identifier: MIT
# Where a Debian cross build finds the target's files, and how its test
# programs run: included by the toolchain files after they set
#
#   LLRINT_TRIPLE   the GNU triplet; the target's libraries are in /usr/<triplet>
#   LLRINT_QEMU     the qemu-user command that runs its programs (unset: the
#                   toolchain file sets CMAKE_CROSSCOMPILING_EMULATOR itself)

set(CMAKE_SYSTEM_NAME Linux)

# Appended, so that a caller can add roots of its own (an installed llrint).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LLRINT_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Under -L the target's loader comes from the cross prefix, but it finds libc
# through the build machine's ld.so.cache, which lists the multiarch libc of
# an installed libc6:<arch> package of another Debian revision if there is
# one: a single thread runs, the first pthread_create crashes.  The guest's
# /lib is the prefix's, where the cross libc lies beside its loader.
if(DEFINED LLRINT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LLRINT_QEMU} -L /usr/${LLRINT_TRIPLE} -E LD_LIBRARY_PATH=/lib)
endif()
