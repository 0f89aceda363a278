# SPDX-License-Identifier: MIT
# Cortex-M3 (ARMv7-M, Thumb-2, no FPU): libgcc's __aeabi_dadd/__aeabi_dsub.
# Tests run under qemu-system-arm -M mps2-an385.

set(LLRINT_CORE_FLAGS "-mcpu=cortex-m3 -mthumb")
set(LLRINT_MULTILIB thumb/v7-m/nofp)
set(LLRINT_QEMU_MACHINE mps2-an385)
set(LLRINT_LINKER_SCRIPT mps2-an385.ld)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
