# SPDX-License-Identifier: MIT
# Cortex-M0+ (ARMv6-M, Thumb-1 with a few 32-bit instructions, no FPU): libgcc's
# __aeabi_dadd/__aeabi_dsub, the only names ARMv6-M's libgcc gives them.
# Tests run under qemu-system-arm -M microbit.

set(LLRINT_CORE_FLAGS "-mcpu=cortex-m0plus -mthumb")
set(LLRINT_MULTILIB thumb/v6-m/nofp)
set(LLRINT_QEMU_MACHINE microbit)
set(LLRINT_LINKER_SCRIPT microbit.ld)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
