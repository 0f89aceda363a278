# SPDX-License-Identifier: MIT
"""Broken copies of the Cortex-M4F llrint (the cortex-m4f preset's libllrint.a).

Read as armel_thumb_broken_copies reads Thumb code (its DISASSEMBLER).
Each counterexample runs in Unicorn's Cortex-M4 (cortex_m_emulator.Caller,
x in d0), the routines __aeabi_dadd and __aeabi_dsub hooked to give the
exact IEEE result: the bare-metal library has no program runner under
qemu-user.
"""

from prover.core.broken_copies import Copy
from prover.t32.armel_thumb_broken_copies import DISASSEMBLER  # noqa: F401
from prover.t32.cortex_m_emulator import Caller as CALLER  # noqa: F401

COPIES = (
    Copy("argument-halves-swapped",
         "x taken from d0 with its words swapped: vmov r1, r0, d0 for vmov r0, r1, d0 (the "
         "low single s0 as the high word)",
         (("51ec100b", "vmov r0, r1, d0"),),
         (("50ec101b", "vmov r1, r0, d0"),)),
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
)
