#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Proves a Cortex-M image's libgcc __aeabi_dadd and __aeabi_dsub on llrint's arguments.

    python3 -m prover.t32.cortex_m_support_routines IMAGE.elf [--refute-broken]

On ARMv7-M and ARMv8-M Mainline, libgcc's soft-float addition and
subtraction are its assembly routines (ieee754-df.S as Thumb-2, with
__adddf3 and __subdf3 the same code under GNU names); on ARMv6-M they are
its C soft-fp code as Thumb-1, whose subtraction calls __clzsi2, a function
of the image that the proof enters and proves with it.  A firmware image
that links llrint (the Cortex-M presets' tests/baremetal images) holds
them; core.support_routines finds them by following llrint's calls
(t32.cortex_m_model, each `bl` recorded by its target), proves each on the
arguments llrint passes, to nearest, and refutes the broken copies; this
module is the Cortex-M part of it.  The image carries its symbols: the
names at the two targets must include __aeabi_dadd and __aeabi_dsub, and
what runs must lie inside their symbols or those of the functions they call.

Assumptions: the processor executes Thumb code as t32.cortex_m_model models
it for the image's Tag_CPU_arch (checked against Unicorn's core of that
architecture form by form by core.instruction_check, through
t32.cortex_m_emulator's own_instructions, which routine_instructions()
gives).  The proof is of the image's own copies: another firmware's libgcc
is another proof.  These routines round to nearest only: llrint's proofs
in the directed directions are of llrint given routines that honour the
direction.

--refute-broken proves the broken copies, of BROKEN for Thumb-2 (the
rounding's carry, the tie test, the normalisation count, a saved register)
and of BROKEN_THUMB1 for ARMv6-M's C code (the exponent difference, a saved
register, __clzsi2's count), each of which must be
refuted and its counterexample confirmed on the image's Unicorn core
(t32.cortex_m_emulator.tables), the routine called from Thumb code with lr's
bit 0 set.
"""

import sys

from prover.core import elf_image, instruction_sets
from prover.core import support_routines as core
from prover.core.support_routines import NotFound
from prover.t32.cortex_m_model import ARMV6_M, ARMV6S_M, m_profile_architecture


class CortexM(core.Platform):
    name = "Cortex-M"
    code = "Thumb-2"
    thumb = True
    step = 2  # Thumb instructions start at any halfword
    names_in_file = True
    # (what, the instruction's bytes, the bytes put in their place), each at
    # its first place from __aeabi_dsub's entry up.
    broken = (
        ("the rounding's carry dropped: adcs.w r0, r0, #0 made adds.w r0, r0, #0",
         bytes.fromhex("50f10000"), bytes.fromhex("10f10000")),
        ("the tie test inverted: it eq before movseq.w ip, r0, lsr #1 made it ne",
         bytes.fromhex("08bf5fea500c"), bytes.fromhex("18bf5fea500c")),
        ("the normalisation one place off: sub.w r3, r3, #11 made sub.w r3, r3, #10",
         bytes.fromhex("a3f10b03"), bytes.fromhex("a3f10a03")),
        ("r5 saved as r6: push {r4, r5, lr} at the addition's entry made push {r4, r6, lr}",
         bytes.fromhex("30b5"), bytes.fromhex("50b5")),
    )

    # ARMv6-M's C code as Thumb-1, each at its first place from
    # __aeabi_dadd's entry up.
    broken_thumb1 = (
        ("the exponent difference negated: subs r2, r7, r2 made subs r2, r2, r7",
         bytes.fromhex("ba1a"), bytes.fromhex("d21b")),
        ("r3 saved for r4: push {r4, r5, r6, r7, lr} at the addition's entry made "
         "push {r3, r5, r6, r7, lr}", bytes.fromhex("f0b5"), bytes.fromhex("e8b5")),
        ("__clzsi2's count one off: subs r1, #8 after lsrs r0, r0, #8 made subs r1, #7",
         bytes.fromhex("000a0839"), bytes.fromhex("000a0739")),
    )

    def broken_of(self, image):
        return self.broken_thumb1 if self.code_of(image) == "Thumb-1" else self.broken

    def code_of(self, image):
        """ARMv6-M's routines are libgcc's C code as Thumb-1, the others Thumb-2."""
        arch, _ = m_profile_architecture(image.elf)
        return "Thumb-1" if arch in (ARMV6_M, ARMV6S_M) else self.code

    def check_file(self, image):
        if image.machine != elf_image.EM_ARM or not image.bare_metal_eabi:
            raise NotFound(f"{image.elf.what} is not a bare-metal EABI file: the routines "
                           "proved here are a Cortex-M image's __aeabi_dadd and __aeabi_dsub")

    def tables(self, image):
        """The image's core (t32.cortex_m_emulator.tables, through the table of
        instruction sets: that module takes this one's instructions)."""
        return instruction_sets.of_file(image).emulator_module().tables(image)

    def start(self, emulation, routine, entry):
        """Thumb code called from Thumb code (the M profile has no other state)."""
        for name, value in dict(entry, lr=emulation.landing | 1).items():
            emulation.write(name, value)
        emulation.uc.emu_start(routine.entry | 1, emulation.landing, count=10000)

    def returned(self, emulation):
        return emulation.read("pc") == emulation.landing


PLATFORM = CortexM()


def routine_instructions(image):
    """core.support_routines.routine_instructions of the image's routines, or
    [] when it has none (a library's object: its calls are relocations)."""
    try:
        return core.routine_instructions(PLATFORM, image)
    except NotFound:
        return []


if __name__ == "__main__":
    sys.exit(core.main(PLATFORM, __doc__, "a Cortex-M firmware image (ELF) linking llrint"))
