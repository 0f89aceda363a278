/* SPDX-License-Identifier: MIT */
/* MPS2 AN505 (Cortex-M33 with the Security Extension, which resets in the
 * secure state with its vector table at 0x10000000): the secure aliases of
 * ZBT SSRAM1, 4 MiB at 0x10000000, for the code and of SSRAM2 and 3, 4 MiB
 * at 0x38000000, for the data. */
MEMORY
{
  CODE (rx) : ORIGIN = 0x10000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 4M
}
INCLUDE sections.ld
