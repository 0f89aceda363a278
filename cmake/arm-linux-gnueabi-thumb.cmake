# SPDX-License-Identifier: MIT
# Debian armel compiled as Thumb code (-mthumb): on the ARMv5TE baseline that
# is the 16-bit Thumb-1 instruction set, with its eight low registers and no
# conditional execution.  Otherwise as cmake/arm-linux-gnueabi.cmake: soft-
# float, __adddf3 and __subdf3 from libgcc, tests under qemu-arm.

include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)
set(CMAKE_C_FLAGS_INIT "-mfloat-abi=soft -mlittle-endian -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-mfloat-abi=soft -mlittle-endian -mthumb")
