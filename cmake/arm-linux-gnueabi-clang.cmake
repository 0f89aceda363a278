# SPDX-License-Identifier: MIT
# Debian armel built by Clang 14: 32-bit little-endian ARM, soft-float, the
# Debian baseline (ARMv5TE).  Clang compiles; the GCC cross toolchain
# provides the C library, libgcc (with __adddf3 and __subdf3) and the linker.
# No --sysroot: the C library's linker scripts under /usr/arm-linux-gnueabi
# name absolute paths, which a sysroot would prefix again; --gcc-toolchain
# set to the system prefix finds the cross GCC's files as installed.
# Test programs run under qemu-arm with the target's libraries.

set(CMAKE_SYSTEM_PROCESSOR arm)

set(LLRINT_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${LLRINT_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${LLRINT_TRIPLE})
set(llrint_clang_arm_flags
  "--gcc-toolchain=/usr -march=armv5te -mfloat-abi=soft -mlittle-endian")
set(CMAKE_C_FLAGS_INIT "${llrint_clang_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${llrint_clang_arm_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=/usr/bin/${LLRINT_TRIPLE}-ld")
endforeach()
# ARMv5TE has no atomic instructions: Clang calls __atomic_* for the C++
# runtime's reference counts, which GCC's own code gets from libgcc.  They
# live in libatomic; only C++ programs (the tests) need it, never the library.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_AR /usr/bin/${LLRINT_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${LLRINT_TRIPLE}-ranlib)
set(CMAKE_NM /usr/bin/${LLRINT_TRIPLE}-nm)
set(CMAKE_READELF /usr/bin/${LLRINT_TRIPLE}-readelf)
set(CMAKE_OBJDUMP /usr/bin/${LLRINT_TRIPLE}-objdump)

set(LLRINT_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross_target_root.cmake)
