# SPDX-License-Identifier: MIT
# The common part of the toolchain files for bare-metal Cortex-M with Debian's
# arm-none-eabi GCC (gcc-arm-none-eabi, installed without a C library):
# included by cmake/arm-none-eabi-<core>.cmake after it sets
#
#   LLRINT_CORE_FLAGS     the compiler options that select the core and its
#                         float ABI (and so the libgcc multilib)
#   LLRINT_MULTILIB       that multilib's directory, as the compiler names it
#                         (-print-multi-directory), which the tests check
#   LLRINT_QEMU_MACHINE   the qemu-system-arm machine that runs the tests
#   LLRINT_LINKER_SCRIPT  its memory map, a script of tests/baremetal
#
# The library is a static archive with no dependency but libgcc's
# __aeabi_dadd and __aeabi_dsub; there is no C or C++ library, so the
# compilers are freestanding (GCC's own <stdint.h> and <float.h>) and
# CMake's checks build archives, not programs.  The tests are images of
# their own (tests/baremetal) run under qemu-system-arm with semihosting.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LLRINT_BARE_METAL ON)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_C_FLAGS_INIT "${LLRINT_CORE_FLAGS} -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "${LLRINT_CORE_FLAGS} -ffreestanding")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
