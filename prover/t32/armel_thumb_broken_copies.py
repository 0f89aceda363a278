# SPDX-License-Identifier: MIT
"""Broken copies of the armel Thumb llrint (the armel-thumb preset's libllrint.a).

The bytes are as the object holds them (a Thumb halfword little-endian, a
literal word of the pool as four bytes); the texts are capstone's in Thumb
mode, and a word of the literal pool, which capstone does not decode, reads
as `.word`.  Each counterexample runs by call_llrint.c linked against the
copy under qemu-arm, in every direction: the object's calls of __adddf3 and
__subdf3 are the platform's libgcc routines.
"""
import capstone

from prover.core.broken_copies import Copy

THUMB = capstone.Cs(capstone.CS_ARCH_ARM, capstone.CS_MODE_THUMB)


def DISASSEMBLER(data, address):
    """capstone's Thumb texts; a whole aligned word it does not decode, a `.word`."""
    decoded = list(THUMB.disasm(data, address))
    if sum(i.size for i in decoded) == len(data):
        return [f"{i.mnemonic} {i.op_str}".strip() for i in decoded]
    if not decoded and len(data) == 4 and address % 4 == 0:
        return [f".word 0x{int.from_bytes(data, 'little'):08x}"]
    return ["(bytes that do not decode)"]


COPIES = (
    Copy("half-bound-at-one",
         "the below-half bound of the literal pool at 1.0 (0x7fdfffff, the high word "
         "shifted left by one, for 0x7fbfffff): 0.5 <= |x| < 1 returns 0",
         (("ffffbf7f", ".word 0x7fbfffff"),),
         (("ffffdf7f", ".word 0x7fdfffff"),)),
    Copy("below-half-operands-swapped",
         "the below-half test's comparison with its operands swapped: cmp r2, r3 for "
         "cmp r3, r2, so bls returns 0 from one half up and sends the small ones on",
         (("9342", "cmp r3, r2"), ("54d9", "bls #0xba")),
         (("9a42", "cmp r2, r3"), ("54d9", "bls #0xba"))),
    Copy("bias-sign-always-positive",
         "the bias's sign not taken from x: movs r2, #0 for lsls r2, r6, #3, so a "
         "negative x is rounded with +2^52: 2^52 + x lies below 2^52, where the doubles are "
         "halves, and the sum keeps x's half (-1.7 returns -1)",
         (("f200", "lsls r2, r6, #3"), ("7b44", "add r3, pc")),
         (("0022", "movs r2, #0"), ("7b44", "add r3, pc"))),
    Copy("negation-drops-borrow",
         "the 64-bit negation without the borrow: subs r5, r5, r3 for sbcs r5, r3 on the "
         "high word",
         (("5442", "rsbs r4, r2, #0"), ("9d41", "sbcs r5, r3")),
         (("5442", "rsbs r4, r2, #0"), ("ed1a", "subs r5, r5, r3"))),
)
