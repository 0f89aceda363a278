# SPDX-License-Identifier: MIT
# The common part of the toolchain files for a Debian GCC cross compiler:
# included by cmake/<triplet>.cmake after it sets
#
#   CMAKE_SYSTEM_PROCESSOR   the processor, as uname -m names it
#   LLRINT_TRIPLE            the GNU triplet of Debian's cross compiler
#   LLRINT_QEMU              the qemu-user command that runs its programs
#
# and, if it needs them, LLRINT_TARGET_FLAGS for the compilers.  Test
# programs run under qemu-user with the target's libraries.

set(CMAKE_C_COMPILER ${LLRINT_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LLRINT_TRIPLE}-g++)
if(DEFINED LLRINT_TARGET_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${LLRINT_TARGET_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${LLRINT_TARGET_FLAGS}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross_target_root.cmake)
