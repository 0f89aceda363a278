# SPDX-License-Identifier: MIT
# Cortex-M4F with the hard-float ABI (ARMv7E-M, FPv4-SP: single precision
# only): doubles are still libgcc's __aeabi_dadd/__aeabi_dsub, called with the
# base procedure-call standard (doubles in r0-r3), not the VFP one.
# Tests run under qemu-system-arm -M mps2-an386.

set(LLRINT_CORE_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
set(LLRINT_MULTILIB thumb/v7e-m+fp/hard)
set(LLRINT_QEMU_MACHINE mps2-an386)
set(LLRINT_LINKER_SCRIPT mps2-an385.ld)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
