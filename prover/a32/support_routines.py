#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Proves the armel shared object's own __adddf3 and __subdf3 on every argument llrint gives them.

    python3 -m prover.a32.support_routines PATH [--debug-file FILE] [--refute-broken]

On armel, libllrint.so.1 carries its own copies of the soft-float routines
__adddf3 and __subdf3 (A32 code, linked in as local, hidden functions), and
the shipped file is stripped: nothing in it names them.  core.support_routines
finds them by following llrint's calls (a32.model, each `bl` recorded by
its target), proves each on the arguments llrint passes, to nearest, and
refutes the broken copies; this module is armel's part of it.
--debug-file is for names only: the names the debugging file gives the two
targets must include __adddf3 and __subdf3, and the instructions run must
lie inside those symbols; nothing else is read from it.

The composition with llrint's proof: core.machine_code_proof's report
names this program as what it depends on for the file's own routines
(a32.model.own_routines_proved_by), which it refuses in any other kind of
file.

Assumptions: the processor executes A32 as a32.model models it (checked
against Unicorn form by form by core.instruction_check, through
a32.emulator's own_instructions, which routine_instructions() gives).

--refute-broken proves the copies of BROKEN (the rounding's carry, the tie
test, the subtraction's normalisation, a saved register), each of which
must be refuted and confirmed on Unicorn's ARM core, returning to lr in
ARM state.
"""

import sys

from prover.a32.engine import EMULATOR, thumb
from prover.core import elf_image
from prover.core import support_routines as core
from prover.core.support_routines import NotFound  # noqa: F401 (a32.emulator takes it here)


def words(what, word, replacement):
    return what, word.to_bytes(4, "little"), replacement.to_bytes(4, "little")


class Armel(core.Platform):
    name = "armel"
    code = "A32"
    thumb = False
    step = 4
    # Broken copies: (what, the routine instruction's word, the word put in
    # its place).
    broken = tuple(words(*copy) for copy in (
        ("the rounding's carry dropped: adcs r0, r0, #0 made adds r0, r0, #0",
         0xE2B00000, 0xE2900000),
        ("the tie test inverted: lsrseq ip, r0, #1 made lsrsne ip, r0, #1",
         0x01B0C0A0, 0x11B0C0A0),
        ("the normalisation one place off: sub r3, r3, #11 made sub r3, r3, #10",
         0xE243300B, 0xE243300A),
        ("r5 saved as r6: push {r4, r5, lr} at the addition's entry made push {r4, r6, lr}",
         0xE92D4030, 0xE92D4050),
    ))

    def check_file(self, image):
        if image.machine != elf_image.EM_ARM or image.bare_metal_eabi:
            raise NotFound(f"{image.elf.what} is not armel's code: the routines proved "
                           "here are armel's A32 __adddf3 and __subdf3")

    def tables(self, image):
        return EMULATOR

    def start(self, emulation, routine, entry):
        """A32 code called from ARM code: lr the landing page, bit 0 clear."""
        for name, value in dict(entry, lr=emulation.landing).items():
            emulation.write(name, value)
        emulation.uc.emu_start(routine.entry, emulation.landing, count=10000)

    def returned(self, emulation):
        return emulation.read("pc") == emulation.landing and not thumb(emulation)


PLATFORM = Armel()


def routine_instructions(image):
    """core.support_routines.routine_instructions of armel's routines."""
    return core.routine_instructions(PLATFORM, image)


if __name__ == "__main__":
    sys.exit(core.main(PLATFORM, __doc__, "armel libllrint.so.1 (stripped or not)"))
