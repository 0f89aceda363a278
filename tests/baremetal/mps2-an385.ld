/* SPDX-License-Identifier: MIT */
/* MPS2 AN385 (Cortex-M3) and AN386 (Cortex-M4), one memory map: ZBT SSRAM1,
 * 4 MiB at 0, holds the code; SSRAM2 and 3, 4 MiB at 0x20000000, the data. */
MEMORY
{
  CODE (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
INCLUDE sections.ld
