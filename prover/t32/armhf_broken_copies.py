# SPDX-License-Identifier: MIT
"""Broken copies of the armhf llrint: one instruction changed in each.

The bytes are as the file holds them (a Thumb halfword is little-endian, a
32-bit instruction its first halfword first); the texts are capstone's in
Thumb mode.  No instruction of an IT block and no branch is changed, so
that each text reads the same wherever it is disassembled.
"""
import capstone

from prover.core.broken_copies import Copy

# What shows the bytes replaced: capstone's (architecture, mode), or a function
# (bytes, address) -> texts.
DISASSEMBLER = (capstone.CS_ARCH_ARM, capstone.CS_MODE_THUMB)

COPIES = (
    Copy("below-half-inverted",
         "the below-half test's comparison has its operands swapped (cmp ip, r2 for "
         "cmp r2, ip), so bls returns 0 for |x| >= 0.5 and sends |x| < 0.5 to the "
         "addition",
         (("6245", "cmp r2, ip"),),
         (("9445", "cmp ip, r2"),),
         claim="result"),
    Copy("sign-from-low-word",
         "the sign, which picks the bias +-2^52 and the negation, is taken from bit 31 of "
         "the low word (r0) instead of the high word (r1)",
         (("cc0f", "lsrs r4, r1, #0x1f"),),
         (("c40f", "lsrs r4, r0, #0x1f"),),
         claim="result"),
    Copy("class-shift-off-by-one",
         "the high word is shifted left by 2 instead of 1 to drop the sign, so the "
         "exponent's top bit is lost too and the class bounds compare the wrong bits",
         (("4a00", "lsls r2, r1, #1"),),
         (("8a00", "lsls r2, r1, #2"),),
         claim="result"),
    Copy("subtraction-swapped",
         "the subtraction's operands swapped: b - (b + x) instead of (b + x) - b",
         (("37ee457b", "vsub.f64 d7, d7, d5"),),
         (("35ee477b", "vsub.f64 d7, d5, d7"),),
         claim="calls"),
    Copy("half-bound-one-low",
         "the below-half bound 0x7FBFFFFF (|x| < 0.5 on the high word shifted left by one) "
         "made 0x7FBFFFFD: the shifted word is even, so the high word 0x3FDFFFFF, just "
         "below 0.5, passes the test, and the next one (which wraps the word around) puts "
         "it with the saturated arguments: INT64_MAX or INT64_MIN for 0.4999...",
         (("4ff6ff7c", "movw ip, #0xffff"),),
         (("4ff6fd7c", "movw ip, #0xfffd"),),
         claim="result"),
    Copy("callee-saved-r4-not-restored",
         "the saved r4 is popped into r5: r4 keeps the sign bit, and r5, callee-saved, "
         "is clobbered",
         (("5df8044b", "ldr r4, [sp], #4"),),
         (("5df8045b", "ldr r5, [sp], #4"),),
         claim="abi"),
    Copy("wrong-register-saved",
         "r5 is pushed where r4 is saved, so the pop gives r4 the caller's r5",
         (("10b4", "push {r4}"),),
         (("20b4", "push {r5}"),),
         claim="abi"),
)
