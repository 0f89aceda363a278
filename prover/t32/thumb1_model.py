# SPDX-License-Identifier: MIT
"""Thumb code under the armel calling convention (soft float), for symbolic_machine.

The decoder and the semantics are t32.model's (the encodings' own fields,
capstone's reading checked against them); this model admits of them what
the file's architecture has and adds the soft-float calls:

- Which forms.  The file's .ARM.attributes decide: Tag_CPU_arch and
  Tag_THUMB_ISA_use (elf_image.arm_attributes).  Thumb-2 (the 32-bit
  encodings, IT, CBZ and CBNZ) exists from ARMv6T2 on and only where
  Tag_THUMB_ISA_use is not 1 (Thumb-1 only); in a Thumb-1 file such a form
  is refused by name.  Thumb-1 code's one 32-bit form is the BL/BLX pair,
  whose halves have J1 = J2 = 1 there (an offset within 4 MiB).  Before
  ARMv6 a MOV of two low registers in the high-register form is
  unpredictable and refused.
- Calls.  BL or BLX (immediate) to __adddf3 or __subdf3, named by where it
  goes (elf_image.Image.call_target): the first double in r0:r1, the
  second in r2:r3, the result in r0:r1, as a32.model's calls.  The routines
  are libgcc's ARM code, which returns with BX LR (to Thumb state here).
  An object's call is a BL with its R_ARM_THM_CALL relocation: the linker
  makes it reach the routine in its own state (BLX, or a stub); a linked
  file's call without a relocation must be a BLX, which switches to ARM
  state (a BL to ARM code would run it as Thumb code).
- The convention: the AAPCS base standard, soft-float, as a32.model's: x
  in r0 (low word) and r1, the result in r0 and r1, r4-r11 and sp
  callee-saved, no floating-point state.  The return is BX LR or a pop of
  pc, which switches to lr's state from ARMv5T on (a32.model.RETURN_FORMS).

Assumptions: the function is Thumb code (its symbol's bit 0); the caller
runs it in Thumb state with no IT block open; word accesses are aligned.
"""

import z3

from prover.a32.model import Aapcs, ArmA32, soft_float_call
from prover.a32.model import REGISTERS as CORE, file_architecture
from prover.core.elf_image import arm_attributes
from prover.core.symbolic_machine import NotModelled
from prover.t32 import model as t32
# FLAGS: the checks take it from here.
from prover.t32.model import FLAGS, NAMES, called_routine, field, is_call  # noqa: F401

TAG_THUMB_ISA_USE = 9
THUMB1_ONLY = 1  # Tag_THUMB_ISA_use: 16-bit Thumb (and BL) only
ARMV6, ARMV6T2, ARMV7 = 6, 8, 10
M_PROFILE_V6 = (11, 12)  # ARMv6-M and ARMv6S-M: Thumb-1 with a few 32-bit forms


def admits_thumb2(elf):
    """(Thumb-2 forms admitted, the reason in words) by the file's attributes."""
    attributes = arm_attributes(elf)
    arch, arch_text, _ = file_architecture(elf)
    if attributes.get(TAG_THUMB_ISA_USE) == THUMB1_ONLY:
        return False, "the file's Tag_THUMB_ISA_use is Thumb-1"
    if arch in M_PROFILE_V6 or not (arch == ARMV6T2 or arch >= ARMV7):
        return False, f"the file's Tag_CPU_arch is {arch_text}, which has no Thumb-2"
    return True, ""


class ArmThumb1(t32.ArmT32):
    name = "armel Thumb (soft float)"
    registers = CORE + ("itstate",)
    register_bits = {"itstate": 8}
    callee_saved = Aapcs.callee_saved
    preserved_state = ()
    own_routines_proved_by = ArmA32.own_routines_proved_by
    status_flags_claim = None  # soft float: no status flags of its own

    def entry(self, machine, state):
        if not machine.function.thumb:
            raise NotModelled(f"0x{machine.function.address:x}",
                              f"{machine.function.name} is A32 code: a32.model's")
        r = state.registers
        r["r0"] = z3.Extract(31, 0, machine.argument)
        r["r1"] = z3.Extract(63, 32, machine.argument)
        r["itstate"] = z3.BitVecVal(0, 8)
        self.arch, self.arch_text, _ = file_architecture(machine.image.elf)
        self.thumb2, self.why_not_thumb2 = admits_thumb2(machine.image.elf)

    def execute(self, machine, state, insn, in_it):
        raw = insn.raw
        if insn.size == 4 and is_call(raw):
            return self.branch_with_link(machine, state, insn, raw, in_it)
        if not self.thumb2:
            if insn.size == 4:
                self.refuse_thumb2(insn, "a 32-bit Thumb-2 instruction")
            if raw >> 12 == 0xB and field(raw, 8, 8) and not field(raw, 10, 10):
                self.refuse_thumb2(insn, "CBZ/CBNZ")
            if raw >> 8 == 0xBF and raw & 0xF:
                self.refuse_thumb2(insn, "IT")
            if raw >> 8 == 0xBF and not (self.arch == ARMV6T2 or self.arch >= ARMV7
                                         or self.arch in M_PROFILE_V6):
                self.fail(insn, f"a 16-bit hint (NOP) is ARMv6T2's and ARMv6-M's, not on "
                          f"{self.arch_text}")
            if self.arch < ARMV6 and insn.size == 2 and raw & 0xFFC0 == 0xB2C0:
                self.fail(insn, f"UXTB is ARMv6's, not on {self.arch_text}")
            if (self.arch < ARMV6 and raw >> 8 == 0x46 and not field(raw, 7, 7)
                    and not field(raw, 6, 6)):
                self.fail(insn, f"MOV of two low registers in the high-register form: "
                          f"unpredictable on {self.arch_text}")
        return super().execute(machine, state, insn, in_it)

    def refuse_thumb2(self, insn, what):
        self.fail(insn, f"{what} is Thumb-2, and {self.why_not_thumb2}: not admitted")

    def interworks(self, machine, insn, callee, exchange):
        """The call reaches the routine in its state (ARM code, libgcc's)."""
        if insn.address not in machine.image.call_sites and not exchange:
            self.fail(insn, f"a BL without a relocation stays in Thumb state: "
                      f"{callee.names[0]} is ARM code (a BLX reaches it)")

    def branch_with_link(self, machine, state, insn, raw, in_it):
        if not self.thumb2 and raw & 0x2800 != 0x2800:
            self.refuse_thumb2(insn, "a BL/BLX beyond 4 MiB (J1, J2 not both 1)")
        callee, exchange, where = called_routine(self, machine, state, insn, raw, in_it)
        if callee.local and not machine.is_routine(callee) and not exchange:
            # A function of the file itself (an unoptimised build's helpers),
            # Thumb code as the BL's state: entered through the core's frame,
            # lr the return address with bit 0 set, the return (BX LR or a pop
            # of pc) checked to come back to it.  elf_image refuses one that
            # is not the file's own or not Thumb code.
            pushed = z3.simplify(machine.runtime(insn.address + 4) | 1)
            state.registers["lr"] = pushed
            return [machine.enter(state, callee, insn.address + 4, pushed, where, thumb=True)]
        if machine.is_routine(callee):
            self.interworks(machine, insn, callee, exchange)
        soft_float_call(machine, state, callee, where)
        state.pc += 4
        return [state]


Model = ArmThumb1
