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
from capstone import arm

from prover.a32.model import Aapcs, ArmA32, soft_float_call
from prover.a32.model import REGISTERS as CORE, file_architecture
from prover.core.elf_image import ElfError, arm_attributes, thumb_branch_offset
from prover.core.symbolic_machine import NotModelled
from prover.t32 import model as t32
from prover.t32.model import FLAGS, field  # noqa: F401 (FLAGS: the checks take it from here)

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


def is_call(raw):
    """The BL/BLX (immediate) pair: 11110 imm, then 11 J1 1 J2 (BL) or 11 J1 0 J2 (BLX)."""
    return raw >> 27 == 0x1E and raw & 0xC000 == 0xC000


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
        self.interworks(machine, insn, callee, exchange)
        soft_float_call(machine, state, callee, where)
        state.pc += 4
        return [state]


def called_routine(model, machine, state, insn, raw, in_it):
    """(callee, exchange, where) of the BL or BLX (immediate) insn, whose two
    halfwords are raw: its target decoded from the encoding and checked against
    capstone's, the IT block closed by it, the callee the file's routine there."""
    hw1, hw2 = raw >> 16, raw & 0xFFFF
    exchange = not field(hw2, 12, 12)
    if insn.id != (arm.ARM_INS_BLX if exchange else arm.ARM_INS_BL):
        model.fail(insn, "capstone's instruction is not the encoding's BL/BLX")
    offset = thumb_branch_offset(hw1, hw2)
    if exchange:
        if hw2 & 1:
            model.fail(insn, "BLX with bit 0 set (undefined)")
        target = (insn.address + 4) // 4 * 4 + offset
    else:
        target = insn.address + 4 + offset
    operands = insn.insn.operands
    if len(operands) != 1 or operands[0].imm & 0xFFFFFFFF != target:
        model.fail(insn, "capstone's call target is not the encoding's")
    model.last_in_block(state, insn, in_it)
    where = model.where(insn)
    try:
        return machine.image.call_target(target, site=insn.address), exchange, where
    except ElfError as error:
        raise NotModelled(where, str(error)) from error


Model = ArmThumb1
