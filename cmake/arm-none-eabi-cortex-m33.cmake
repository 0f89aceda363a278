# SPDX-License-Identifier: MIT
# Cortex-M33 (ARMv8-M Mainline) without its FPU: libgcc's __aeabi_dadd/__aeabi_dsub.
# Tests run under qemu-system-arm -M mps2-an505.

set(LLRINT_CORE_FLAGS "-mcpu=cortex-m33 -mthumb")
set(LLRINT_MULTILIB thumb/v8-m.main/nofp)
set(LLRINT_QEMU_MACHINE mps2-an505)
set(LLRINT_LINKER_SCRIPT mps2-an505.ld)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
