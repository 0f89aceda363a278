// SPDX-License-Identifier: MIT
// Start-up of the bare-metal test images, no C library: the vector table, a
// reset handler that sets the stack, enables the FPU where there is one,
// copies .data from its load address, clears .bss and runs main, and a fault
// handler that ends the run with a failure, so that a fault cannot pass as a
// hang killed by the timeout or as a success.
#include <stdint.h>

#include "semihosting.h"

int main();

// From the machine's linker script (sections.ld).
extern "C" uint32_t __stack_top[], __data_start[], __data_end[], __data_load[], __bss_start[],
    __bss_end[];

extern "C" [[noreturn]] void llrint_start();
extern "C" [[noreturn, gnu::naked]] void reset_handler();
extern "C" [[noreturn]] void fault_handler();

namespace {

// The status of a run that faulted, apart from main's 0 and 1.
constexpr int fault_status = 3;

// The architecture's system exceptions: reset, NMI, HardFault, the
// configurable faults (MemManage, BusFault, UsageFault, SecureFault), SVCall,
// DebugMonitor, PendSV, SysTick; the images enable no interrupt.
constexpr int system_vectors = 16;
using Handler = void (*)();

}  // namespace

extern "C" [[gnu::section(".vectors"), gnu::used]] const Handler llrint_vectors[system_vectors] = {
    reinterpret_cast<Handler>(__stack_top),
    reset_handler,
    fault_handler, fault_handler, fault_handler, fault_handler, fault_handler, fault_handler,
    nullptr, nullptr, nullptr,
    fault_handler, fault_handler, nullptr, fault_handler, fault_handler,
};

// The stack pointer comes from the first vector at reset; it is set again
// here so that an image started at its entry point by a loader that skips
// the vector table runs on the same stack.
void reset_handler() {
  asm volatile("ldr r0, =__stack_top\n\t"
               "msr msp, r0\n\t"
               "b llrint_start");
}

void llrint_start() {
#if defined(__ARM_FP)
  // CP10 and CP11 (the FPU) to full access in CPACR, before any floating-
  // point instruction: hard-float code passes doubles in d0-d7.
  volatile uint32_t *const cpacr = reinterpret_cast<volatile uint32_t *>(0xE000ED88);
  *cpacr = *cpacr | 0x00F00000;
  asm volatile("dsb\n\tisb" ::: "memory");
#endif
  // Word by word through volatile pointers: the compiler must not turn the
  // loops into calls of memcpy/memset, which no library here provides.
  volatile uint32_t *to = __data_start;
  const volatile uint32_t *from = __data_load;
  while (to < __data_end) *to++ = *from++;
  for (volatile uint32_t *word = __bss_start; word < __bss_end; ++word) *word = 0;
  semihosting::exit(main());
}

void fault_handler() {
  semihosting::write0("FAIL  fault: the image took a fault exception\n");
  semihosting::exit(fault_status);
}
