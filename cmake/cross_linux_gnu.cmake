# SPDX-License-Identifier: MIT
# The common part of the toolchain files for a Debian cross compiler with
# hardware floating point: included by cmake/<triplet>.cmake after it sets
#
#   CMAKE_SYSTEM_PROCESSOR   the processor, as uname -m names it
#   LLRINT_TRIPLE            the GNU triplet of Debian's cross compiler
#   LLRINT_QEMU              the qemu-user command that runs its programs
#
# and, if it needs them, LLRINT_TARGET_FLAGS for the compilers.  Test
# programs run under qemu-user with the target's libraries.

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LLRINT_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LLRINT_TRIPLE}-g++)
if(DEFINED LLRINT_TARGET_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${LLRINT_TARGET_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${LLRINT_TARGET_FLAGS}")
endif()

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
set(CMAKE_CROSSCOMPILING_EMULATOR ${LLRINT_QEMU} -L /usr/${LLRINT_TRIPLE} -E LD_LIBRARY_PATH=/lib)
