# SPDX-License-Identifier: MIT
"""Broken copies of the Cortex-M3 and Cortex-M33 llrint (their presets' libllrint.a).

GCC gives ARMv7-M and ARMv8-M Mainline the same bytes, so one table serves
both, read as armel_thumb_broken_copies reads Thumb code (its
DISASSEMBLER).  Each counterexample runs in Unicorn's core of the file
(cortex_m_emulator.Caller), the routines __aeabi_dadd and __aeabi_dsub
hooked to give the exact IEEE result: the bare-metal library has no
program runner under qemu-user.
"""

from prover.core.broken_copies import Copy
from prover.t32.armel_thumb_broken_copies import DISASSEMBLER  # noqa: F401
from prover.t32.cortex_m_emulator import Caller as CALLER  # noqa: F401

COPIES = (
    Copy("half-bound-at-one",
         "the below-half bound of the literal pool at 1.0 (0x7fdfffff for 0x7fbfffff): "
         "0.5 <= |x| < 1 returns 0",
         (("ffffbf7f", ".word 0x7fbfffff"),),
         (("ffffdf7f", ".word 0x7fdfffff"),)),
    Copy("bias-table-stride-four",
         "the bias table indexed by x's sign times 4 instead of 8 (lsl #2): a negative x "
         "adds the table's middle words, a subnormal, for -2^52",
         (("05ebc405", "add.w r5, r5, r4, lsl #3"),),
         (("05eb8405", "add.w r5, r5, r4, lsl #2"),)),
    Copy("shift-clamp-inverted",
         "the rounded class's shift count clamped to 63 when it is less than 63 (it lt for "
         "it ge): every x of the rounded class returns 0",
         (("a8bf", "it ge"), ("3f22", "movge r2, #0x3f")),
         (("b8bf", "it lt"), ("3f22", "movlt r2, #0x3f"))),
    Copy("negation-drops-borrow",
         "the integral class's 64-bit negation without the borrow: sub.w r1, r1, r1, lsl #1 "
         "for sbc.w (the high word -r1, not -r1 - 1 where the low word is not 0)",
         (("14b1", "cbz r4, #0x48"), ("4042", "rsbs r0, r0, #0"),
          ("61eb4101", "sbc.w r1, r1, r1, lsl #1")),
         (("14b1", "cbz r4, #0x48"), ("4042", "rsbs r0, r0, #0"),
          ("a1eb4101", "sub.w r1, r1, r1, lsl #1"))),
)
