/* SPDX-License-Identifier: MIT */
/* The smallest firmware that uses libllrint-arm-none-eabi-dev: no C library
 * and no start-up code, only its entry point, which rounds one value into a
 * global and stops.  It is linked, not run (the library's own tests run on
 * qemu-system-arm): the link shows that the compiler finds the header and
 * the core's archive by itself.
 */
#include <llrint.h>

long long firmware_result;

void firmware_entry(void);

void firmware_entry(void)
{
  volatile double argument = 2.5;
  firmware_result = llrint(argument);
  for (;;) {
  }
}
