# SPDX-License-Identifier: MIT
"""Broken copies of the Cortex-M0+ llrint (the cortex-m0plus preset's libllrint.a).

ARMv6-M Thumb-1 code, read as armel_thumb_broken_copies reads it (its
DISASSEMBLER).  Each counterexample runs in Unicorn's Cortex-M0
(cortex_m_emulator.Caller), the routines __aeabi_dadd and __aeabi_dsub
hooked to give the exact IEEE result: the bare-metal library has no
program runner under qemu-user.
"""

from prover.core.broken_copies import Copy
from prover.t32.armel_thumb_broken_copies import DISASSEMBLER  # noqa: F401
from prover.t32.cortex_m_emulator import Caller as CALLER  # noqa: F401

COPIES = (
    Copy("half-bound-at-one",
         "the below-half bound of the literal pool at 1.0 (0x7fdfffff, the high word "
         "shifted left by one, for 0x7fbfffff): 0.5 <= |x| < 1 returns 0",
         (("ffffbf7f", ".word 0x7fbfffff"),),
         (("ffffdf7f", ".word 0x7fdfffff"),)),
    Copy("bias-sign-always-positive",
         "the bias's sign not taken from x: movs r2, #0 for lsls r2, r6, #3, so a negative "
         "x is rounded with +2^52 (-1.7 returns -1)",
         (("f200", "lsls r2, r6, #3"), ("7b44", "add r3, pc")),
         (("0022", "movs r2, #0"), ("7b44", "add r3, pc"))),
    Copy("negation-drops-borrow",
         "the rounded class's 64-bit negation without the borrow: subs r5, r5, r3 for "
         "sbcs r5, r3 on the high word",
         (("5442", "rsbs r4, r2, #0"), ("9d41", "sbcs r5, r3")),
         (("5442", "rsbs r4, r2, #0"), ("ed1a", "subs r5, r5, r3"))),
)
