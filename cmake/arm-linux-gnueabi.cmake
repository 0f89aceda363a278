# SPDX-License-Identifier: MIT
# 32-bit little-endian ARM with software floating point (Debian armel):
# double arithmetic is done by the support routines __adddf3 and __subdf3.
# Test programs run under qemu-arm with the target's libraries.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(LLRINT_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${LLRINT_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LLRINT_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-mfloat-abi=soft -mlittle-endian")
set(CMAKE_CXX_FLAGS_INIT "-mfloat-abi=soft -mlittle-endian")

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
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${LLRINT_TRIPLE} -E LD_LIBRARY_PATH=/lib)
