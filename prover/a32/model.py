# SPDX-License-Identifier: MIT
"""32-bit ARM (A32) code under the armel calling convention, for symbolic_machine.

Decoding is capstone's (CS_ARCH_ARM, CS_MODE_ARM, detail on): the
instruction, its condition and its register and immediate operands.  Where
capstone 4's detail is known to be unreliable the encoding's own fields are
read instead, and that is all they are read for:

- the S bit (bit 20): capstone 4 reports ADC and RSC as setting flags
  whether or not they do;
- the rotation of an immediate (bits 11:8), which decides the carry out of a
  flag-setting logical instruction, since capstone gives the rotated value only;
- the P, U and W bits of a load or store (bits 24, 23, 21): capstone 4 gives
  no writeback for a pre-indexed `ldr r0, [r1, #-4]!` and mixes the sign of
  an offset into two fields.

Each instruction's registers are also checked against the encoding's Rd,
Rn, Rm and Rs fields, so that capstone's reading and the model's cannot
silently differ.  Anything outside the subset below stops with NotModelled
naming the address, the bytes and the instruction:

- data processing (AND EOR SUB RSB ADD ADC SBC RSC TST TEQ CMP CMN ORR MOV
  BIC MVN, with the MOV aliases LSL LSR ASR ROR RRX), with an immediate or a
  register shifted by an immediate or by a register, S forms with N Z C V;
  Rd = pc only as `mov pc, lr`, a return (from ARMv7 on: see below);
- LDR/STR of a word, LDRB/STRB of a byte (zero-extended), LDRD/STRD, with immediate or register offsets, pre- or
  post-indexed, with writeback; LDR from the literal pool (pc + 8 + offset);
- LDM/STM (PUSH/POP) of any addressing mode with writeback or without, a
  loaded pc being a return, as is `ldr pc, [sp], #4`;
- CLZ;
- B, BL (to a support routine: a call), BX LR (a return);
- every instruction under any of the 15 conditions.

Shifts follow the ARM ARM's shift_C: by an immediate, LSR #32 and ASR #32 are
encoded as 0 and ROR #0 is RRX; by a register, only the bottom byte of the
count register counts, LSL/LSR by 32 give 0 with the carry from bit 0/31,
by more than 32 give 0 with carry 0, ASR by 32 or more gives the sign
everywhere and as carry, ROR uses the count's bottom five bits (a multiple
of 32 leaves the value and carries bit 31), and a zero count leaves value
and carry unchanged.

The convention (AAPCS, base standard, soft-float): x arrives in r0 (low
word) and r1 (high word); the result returns in r0 (low) and r1 (high); r4
to r11 and sp are callee-saved; sp is 8-byte aligned at the call; lr holds
the return address.  A `bl` to __adddf3 or __subdf3 passes its first double
in r0:r1 and its second in r2:r3, and returns the result in r0:r1; r0-r3,
r12, lr and the flags are unknown after it.  Memory accesses must be
aligned to their size, LDRD/STRD to 8 bytes (ARMv5TE, armel's baseline).

Instruction-set state.  The function runs in ARM state, and its caller may
be Thumb code (lr's bit 0 set): a return must switch back to the state lr
names on every processor of the file's architecture, its .ARM.attributes
Tag_CPU_arch (the oldest one it is built for).  A write of pc interworks
(BXWritePC) as the ARM ARM says for that architecture:

- BX LR from ARMv4T on;
- a load of pc (POP/LDM with pc, LDR pc) from ARMv5T on (LoadWritePC);
- a data-processing write of pc in ARM state (`mov pc, lr`) from ARMv7 on
  (ALUWritePC); before it is a plain branch, which would run a Thumb
  caller's code as ARM code.

A return form that does not interwork on the file's architecture is
refused; a file that names no architecture is taken as ARMv4T (BX LR
only), and an M-profile file has no ARM state at all.  A call is BL, which
stays in ARM state: the routine it names must be ARM code (a Thumb symbol's
address is odd, so a BL target never names it) and returns to ARM state.
"""

import capstone
import z3
from capstone import arm

from prover.core.elf_image import TAG_CPU_ARCH, arm_attributes, arm_m_profile
from prover.core.symbolic_machine import (INTEGER_ROUTINES, NotModelled, decode_word,
                                          instruction_text)

REGISTERS = tuple(f"r{k}" for k in range(13)) + ("sp", "lr")
FLAGS = ("n", "z", "c", "v")
# capstone's names for r9 to r12.
ALIASES = {"sb": "r9", "sl": "r10", "fp": "r11", "ip": "r12"}
NUMBERS = {**{f"r{k}": k for k in range(13)}, "sp": 13, "lr": 14, "pc": 15}

DATA_PROCESSING = {
    arm.ARM_INS_AND: 0x0, arm.ARM_INS_EOR: 0x1, arm.ARM_INS_SUB: 0x2, arm.ARM_INS_RSB: 0x3,
    arm.ARM_INS_ADD: 0x4, arm.ARM_INS_ADC: 0x5, arm.ARM_INS_SBC: 0x6, arm.ARM_INS_RSC: 0x7,
    arm.ARM_INS_TST: 0x8, arm.ARM_INS_TEQ: 0x9, arm.ARM_INS_CMP: 0xA, arm.ARM_INS_CMN: 0xB,
    arm.ARM_INS_ORR: 0xC, arm.ARM_INS_MOV: 0xD, arm.ARM_INS_BIC: 0xE, arm.ARM_INS_MVN: 0xF,
}
# capstone's names for MOV with a shifted register.
SHIFT_ALIASES = {arm.ARM_INS_LSL: "lsl", arm.ARM_INS_LSR: "lsr", arm.ARM_INS_ASR: "asr",
                 arm.ARM_INS_ROR: "ror", arm.ARM_INS_RRX: "rrx"}
COMPARISONS = (0x8, 0x9, 0xA, 0xB)  # no Rd
MOVES = (0xD, 0xF)  # no Rn
IMMEDIATE_SHIFTS = {arm.ARM_SFT_LSL: "lsl", arm.ARM_SFT_LSR: "lsr", arm.ARM_SFT_ASR: "asr",
                    arm.ARM_SFT_ROR: "ror", arm.ARM_SFT_RRX: "rrx"}
REGISTER_SHIFTS = {arm.ARM_SFT_LSL_REG: "lsl", arm.ARM_SFT_LSR_REG: "lsr",
                   arm.ARM_SFT_ASR_REG: "asr", arm.ARM_SFT_ROR_REG: "ror"}
SHIFT_TYPES = {"lsl": 0, "lsr": 1, "asr": 2, "ror": 3, "rrx": 3}

SOFT_FLOAT_CALL_CLOBBERS = ("r0", "r1", "r2", "r3", "r12", "lr")

# The build attributes that name the architecture (elf_image.arm_attributes).
ARCHITECTURES = {0: "pre-ARMv4", 1: "ARMv4", 2: "ARMv4T", 3: "ARMv5T", 4: "ARMv5TE",
                 5: "ARMv5TEJ", 6: "ARMv6", 7: "ARMv6KZ", 8: "ARMv6T2", 9: "ARMv6K",
                 10: "ARMv7", 11: "ARMv6-M", 12: "ARMv6S-M", 13: "ARMv7E-M", 14: "ARMv8-A",
                 15: "ARMv8-R", 16: "ARMv8-M.baseline", 17: "ARMv8-M.mainline",
                 18: "ARMv8.1-A", 19: "ARMv8.2-A", 20: "ARMv8.3-A", 21: "ARMv8.1-M.mainline",
                 22: "ARMv9"}
ARMV4T, ARMV5T, ARMV7 = 2, 3, 10
# Each return form: the architecture from which it switches to lr's state,
# and its text.  (The tags above ARMv7 that are not M-profile are all later.)
RETURN_FORMS = {"bx": (ARMV4T, "bx lr"),
                "load": (ARMV5T, "a load of pc (pop, ldm, ldr)"),
                "data": (ARMV7, "a data-processing write of pc (mov pc, lr)")}


def file_architecture(elf):
    """(Tag_CPU_arch, its text, M profile) of an ARM file; a file that names
    none is taken as ARMv4T, where only BX interworks."""
    attributes = arm_attributes(elf)
    arch = attributes.get(TAG_CPU_ARCH)
    if arch is None:
        return ARMV4T, "ARMv4T (the file has no Tag_CPU_arch)", False
    m_profile = arm_m_profile(elf)
    return arch, ARCHITECTURES.get(arch, f"architecture {arch}"), m_profile


def interworking_return(arch, arch_text, form):
    """None when the return form switches to lr's state on arch, else why not."""
    since, text = RETURN_FORMS[form]
    if arch >= since:
        return None
    return (f"{text} does not switch back to a Thumb caller on {arch_text}, the file's "
            f"architecture: it does from {ARCHITECTURES[since]} on")


def bit(value, position):
    """Bit `position` of a 32-bit term as a Bool (position may be a term)."""
    if isinstance(position, int):
        return z3.Extract(position, position, value) == 1
    return z3.Extract(0, 0, z3.LShR(value, position)) == 1


def field(raw, high, low):
    return (raw >> low) & ((1 << (high - low + 1)) - 1)


class Aapcs:
    """The procedure-call standard's base that A32 and T32 code share."""
    pointer_bits = 32
    flags = FLAGS
    stack_pointer = "sp"
    stack_alignment = (8, 0)  # sp is 8-byte aligned at a public interface
    incoming_bytes = 0  # everything at sp0 and above is the caller's
    red_zone = 0  # nothing below sp is safe from a signal handler
    callee_saved = tuple(f"r{k}" for k in range(4, 12))
    sp_at_return = 0


class ArmA32(Aapcs):
    name = "armel A32"
    registers = REGISTERS
    register_bits = {}
    # A shared object's own __adddf3 and __subdf3 (libgcc's, linked in) are
    # proved on llrint's arguments by this program (symbolic_machine.call).
    own_routines_proved_by = {"shared": "python3 -m prover.a32.support_routines"}
    preserved_state = ()  # soft-float: no floating-point control register

    def __init__(self):
        self.cs = capstone.Cs(capstone.CS_ARCH_ARM, capstone.CS_MODE_ARM)
        self.cs.detail = True
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        if machine.function.thumb:
            raise NotModelled(f"0x{machine.function.address:x}",
                              f"{machine.function.name} is Thumb code: not modelled")
        self.arch, self.arch_text, m_profile = file_architecture(machine.image.elf)
        if m_profile:
            raise NotModelled(f"0x{machine.function.address:x}",
                              f"A32 code in a file of {self.arch_text}, an M profile, "
                              "which has no ARM state")
        state.registers["r0"] = z3.Extract(31, 0, machine.argument)
        state.registers["r1"] = z3.Extract(63, 32, machine.argument)

    def return_address(self, machine):
        return machine.initial.registers["lr"]

    def result(self, state):
        return z3.Concat(state.registers["r1"], state.registers["r0"])

    # ---- Decoding ----

    def decode(self, machine, address):
        if address not in self.decoded:
            self.decoded[address] = decode_word(self.cs, machine, address, "an A32 instruction")
        return self.decoded[address]

    def register_name(self, insn, reg):
        name = insn.reg_name(reg)
        return ALIASES.get(name, name)

    def fail(self, insn, message="not modelled"):
        raise NotModelled(self.where(insn), message)

    def where(self, insn):
        return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)

    # ---- Executing ----

    def step(self, machine, state):
        self.machine = machine
        insn = self.decode(machine, state.pc)
        raw = int.from_bytes(insn.bytes, "little")
        if field(raw, 31, 28) == 0xF:
            self.fail(insn, "an unconditional-space instruction")
        if insn.cc == arm.ARM_CC_AL:
            return self.execute(machine, state, insn, raw)
        successors = []
        for successor, taken in machine.fork(state, self.condition(state, insn)):
            if taken:
                successors.extend(self.execute(machine, successor, insn, raw))
            else:
                successor.pc += 4
                successors.append(successor)
        return successors

    def condition(self, state, insn):
        n, z, c, v = (state.flags[f] for f in FLAGS)
        tests = {
            arm.ARM_CC_EQ: z, arm.ARM_CC_NE: z3.Not(z),
            arm.ARM_CC_HS: c, arm.ARM_CC_LO: z3.Not(c),
            arm.ARM_CC_MI: n, arm.ARM_CC_PL: z3.Not(n),
            arm.ARM_CC_VS: v, arm.ARM_CC_VC: z3.Not(v),
            arm.ARM_CC_HI: z3.And(c, z3.Not(z)), arm.ARM_CC_LS: z3.Or(z3.Not(c), z),
            arm.ARM_CC_GE: n == v, arm.ARM_CC_LT: n != v,
            arm.ARM_CC_GT: z3.And(z3.Not(z), n == v), arm.ARM_CC_LE: z3.Or(z, n != v),
        }
        if insn.cc not in tests:
            self.fail(insn, f"condition code {insn.cc}")
        return tests[insn.cc]

    def execute(self, machine, state, insn, raw):
        if insn.id in DATA_PROCESSING or insn.id in SHIFT_ALIASES:
            return self.data_processing(machine, state, insn, raw)
        if insn.id in (arm.ARM_INS_LDR, arm.ARM_INS_STR, arm.ARM_INS_LDRB, arm.ARM_INS_STRB):
            return self.load_store_word(machine, state, insn, raw)
        if insn.id in (arm.ARM_INS_LDRD, arm.ARM_INS_STRD):
            return self.load_store_double(machine, state, insn, raw)
        if insn.id in (arm.ARM_INS_PUSH, arm.ARM_INS_POP, arm.ARM_INS_LDM, arm.ARM_INS_STM,
                       arm.ARM_INS_STMDB, arm.ARM_INS_LDMDB, arm.ARM_INS_STMIB,
                       arm.ARM_INS_LDMIB, arm.ARM_INS_STMDA, arm.ARM_INS_LDMDA):
            # capstone also calls `str rX, [sp, #-4]!` a push, and the
            # matching post-indexed load a pop.
            if field(raw, 27, 26) == 1:
                return self.load_store_word(machine, state, insn, raw)
            return self.load_store_multiple(machine, state, insn, raw)
        if insn.id == arm.ARM_INS_B:
            state.pc = self.target(insn, raw)
            return [state]
        if insn.id == arm.ARM_INS_BL:
            return self.call(machine, state, insn, raw)
        if insn.id == arm.ARM_INS_CLZ:
            return self.count_leading_zeros(state, insn, raw)
        if insn.id == arm.ARM_INS_BX:
            if field(raw, 27, 4) != 0x12FFF1 or self.reg(insn, 0) != "lr":
                self.fail(insn, "an indirect branch other than the return (bx lr)")
            return self.returned(state, state.registers["lr"], insn, "bx")
        self.fail(insn)

    def returned(self, state, address, insn, form):
        """A return by the form (RETURN_FORMS), which must reach a Thumb caller too."""
        refusal = interworking_return(self.arch, self.arch_text, form)
        if refusal:
            self.fail(insn, refusal)
        # The end of a call of the file's own function goes back into its caller.
        if not self.machine.leave(state, address, self.where(insn)):
            state.returned_to = address
        return [state]

    # ---- Operands ----

    def reg(self, insn, index):
        operand = insn.operands[index]
        if operand.type != arm.ARM_OP_REG:
            self.fail(insn, f"operand {index} is not a register")
        return self.register_name(insn, operand.reg)

    def read(self, state, insn, name):
        """A register's value; pc reads as the instruction's address plus 8 (where
        it runs)."""
        if name == "pc":
            return self.machine.relative(insn.address + 8, insn.address, 4)
        return state.registers[name]

    def check_field(self, insn, raw, high, low, name):
        if field(raw, high, low) != NUMBERS[name]:
            self.fail(insn, f"capstone's {name} is not the encoding's bits {high}:{low}")

    # ---- Shifts (the ARM ARM's shift_C) ----

    def shift_immediate(self, insn, kind, value, amount, carry):
        if kind == "lsl":
            if amount == 0:
                return value, carry
            return value << amount, bit(value, 32 - amount)
        if kind == "lsr":
            if not 1 <= amount <= 32:
                self.fail(insn, f"LSR by {amount}")
            if amount == 32:
                return z3.BitVecVal(0, 32), bit(value, 31)
            return z3.LShR(value, amount), bit(value, amount - 1)
        if kind == "asr":
            if not 1 <= amount <= 32:
                self.fail(insn, f"ASR by {amount}")
            if amount == 32:
                return value >> 31, bit(value, 31)
            return value >> amount, bit(value, amount - 1)
        if kind == "ror":
            if not 1 <= amount <= 31:
                self.fail(insn, f"ROR by {amount}")
            rotated = z3.RotateRight(value, amount)
            return rotated, bit(rotated, 31)
        if kind == "rrx":
            return (z3.LShR(value, 1) | z3.If(carry, z3.BitVecVal(0x80000000, 32),
                                              z3.BitVecVal(0, 32))), bit(value, 0)
        self.fail(insn, f"shift {kind}")

    def shift_register(self, insn, kind, value, count_register, carry):
        """By a register: its bottom byte is the count."""
        count = z3.ZeroExt(24, z3.Extract(7, 0, count_register))
        zero = count == 0
        if kind == "lsl":
            # Z3's shift by 32 or more gives 0, as ARM's does.
            shifted = value << count
            # Counts 1 to 32 carry out bit 32 - count (bit 0 for 32), more nothing.
            out = z3.If(z3.ULE(count, 32), bit(value, (32 - count) & 31),
                        z3.BoolVal(False))
        elif kind == "lsr":
            shifted = z3.LShR(value, count)
            out = z3.If(z3.ULE(count, 32), bit(value, (count - 1) & 31), z3.BoolVal(False))
        elif kind == "asr":
            shifted = value >> count  # Z3 fills with the sign from 32 on, as ARM does
            out = z3.If(z3.ULT(count, 32), bit(value, (count - 1) & 31), bit(value, 31))
        elif kind == "ror":
            low = count & 31
            shifted = z3.RotateRight(value, low)
            out = bit(shifted, 31)
        else:
            self.fail(insn, f"shift {kind} by a register")
        return z3.If(zero, value, shifted), z3.If(zero, carry, out)

    def operand2(self, state, insn, raw, operands):
        """The shifter operand and its carry out, from capstone's operands."""
        carry = state.flags["c"]
        if insn.id in SHIFT_ALIASES:
            # MOV with a shifted register, as capstone names it: rd, rm (with an
            # immediate shift attached or a count register after it).
            kind = SHIFT_ALIASES[insn.id]
            rm = self.register_name(insn, operands[0].reg)
            self.check_field(insn, raw, 3, 0, rm)
            value = self.read(state, insn, rm)
            if len(operands) == 2 and operands[1].type == arm.ARM_OP_REG:
                rs = self.register_name(insn, operands[1].reg)
                self.register_shift_fields(insn, raw, kind, rm, rs)
                return self.shift_register(insn, kind, value, self.read(state, insn, rs), carry)
            if len(operands) != 1:
                self.fail(insn, "shift operands not modelled")
            if kind == "rrx":
                if field(raw, 11, 4) != 0x06:
                    self.fail(insn, "RRX that is not the encoding's ROR #0")
                return self.shift_immediate(insn, "rrx", value, 0, carry)
            amount = operands[0].shift.value
            self.immediate_shift_fields(insn, raw, kind, amount)
            return self.shift_immediate(insn, kind, value, amount, carry)
        if len(operands) != 1:
            self.fail(insn, "operand count not modelled")
        operand = operands[0]
        if operand.type == arm.ARM_OP_IMM:
            if not field(raw, 25, 25):
                self.fail(insn, "an immediate where the encoding has a register")
            value = operand.imm & 0xFFFFFFFF
            rotation = field(raw, 11, 8)
            if (field(raw, 7, 0) >> (2 * rotation) | field(raw, 7, 0) << (32 - 2 * rotation)) \
                    & 0xFFFFFFFF != value:
                self.fail(insn, "capstone's immediate is not the encoding's")
            # The carry out of a rotated immediate is its top bit; unrotated, C.
            out = carry if rotation == 0 else z3.BoolVal(bool(value >> 31))
            return z3.BitVecVal(value, 32), out
        if operand.type != arm.ARM_OP_REG or field(raw, 25, 25):
            self.fail(insn, "shifter operand not modelled")
        rm = self.register_name(insn, operand.reg)
        self.check_field(insn, raw, 3, 0, rm)
        value = self.read(state, insn, rm)
        shift = operand.shift.type
        if shift == arm.ARM_SFT_INVALID:
            if field(raw, 11, 4) != 0:
                self.fail(insn, "an unshifted register where the encoding shifts it")
            return value, carry
        if shift in IMMEDIATE_SHIFTS:
            kind = IMMEDIATE_SHIFTS[shift]
            amount = operand.shift.value
            if kind == "rrx":
                if field(raw, 11, 4) != 0x06:
                    self.fail(insn, "RRX that is not the encoding's ROR #0")
            else:
                self.immediate_shift_fields(insn, raw, kind, amount)
            return self.shift_immediate(insn, kind, value, amount, carry)
        if shift in REGISTER_SHIFTS:
            kind = REGISTER_SHIFTS[shift]
            rs = self.register_name(insn, operand.shift.value)
            self.register_shift_fields(insn, raw, kind, rm, rs)
            return self.shift_register(insn, kind, value, self.read(state, insn, rs), carry)
        self.fail(insn, f"shift type {shift}")

    def immediate_shift_fields(self, insn, raw, kind, amount):
        encoded = 0 if kind in ("lsr", "asr") and amount == 32 else amount
        if (field(raw, 25, 25) or field(raw, 4, 4) or field(raw, 6, 5) != SHIFT_TYPES[kind]
                or field(raw, 11, 7) != encoded):
            self.fail(insn, "capstone's shift is not the encoding's")

    def register_shift_fields(self, insn, raw, kind, rm, rs):
        if field(raw, 25, 25) or field(raw, 7, 4) != (SHIFT_TYPES[kind] << 1 | 1):
            self.fail(insn, "capstone's register shift is not the encoding's")
        self.check_field(insn, raw, 11, 8, rs)
        if "pc" in (rm, rs):
            self.fail(insn, "pc in a register-shifted operand (unpredictable)")

    # ---- Data processing ----

    def data_processing(self, machine, state, insn, raw):
        if field(raw, 27, 26) != 0:
            self.fail(insn, "not a data-processing encoding")
        opcode = field(raw, 24, 21)
        expected = DATA_PROCESSING.get(insn.id, 0xD)
        if opcode != expected:
            self.fail(insn, f"capstone's instruction is not the encoding's opcode 0x{opcode:x}")
        sets_flags = bool(field(raw, 20, 20))
        operands = list(insn.operands)
        rd = rn = None
        if opcode not in COMPARISONS:
            rd = self.register_name(insn, operands.pop(0).reg)
            self.check_field(insn, raw, 15, 12, rd)
        if opcode not in MOVES:
            rn = self.register_name(insn, operands.pop(0).reg)
            self.check_field(insn, raw, 19, 16, rn)
        elif field(raw, 19, 16) != 0:
            self.fail(insn, "MOV/MVN with a nonzero Rn field")
        if opcode in COMPARISONS and not sets_flags:
            self.fail(insn, "a comparison without S (another instruction)")
        b, shifter_carry = self.operand2(state, insn, raw, operands)
        a = self.read(state, insn, rn) if rn else None
        carry = state.flags["c"]
        one, zero = z3.BoolVal(True), z3.BoolVal(False)
        arithmetic = {
            0x2: lambda: add_with_carry(a, ~b, one),  # SUB
            0x3: lambda: add_with_carry(~a, b, one),  # RSB
            0x4: lambda: add_with_carry(a, b, zero),  # ADD
            0x5: lambda: add_with_carry(a, b, carry),  # ADC
            0x6: lambda: add_with_carry(a, ~b, carry),  # SBC
            0x7: lambda: add_with_carry(~a, b, carry),  # RSC
            0xA: lambda: add_with_carry(a, ~b, one),  # CMP
            0xB: lambda: add_with_carry(a, b, zero),  # CMN
        }
        logical = {
            0x0: lambda: a & b, 0x1: lambda: a ^ b, 0x8: lambda: a & b, 0x9: lambda: a ^ b,
            0xC: lambda: a | b, 0xD: lambda: b, 0xE: lambda: a & ~b, 0xF: lambda: ~b,
        }
        if opcode in arithmetic:
            result, c_out, v_out = arithmetic[opcode]()
        else:
            result, c_out, v_out = logical[opcode](), shifter_carry, state.flags["v"]
        result = z3.simplify(result)
        if rd == "pc":
            if sets_flags or opcode != 0xD or field(raw, 11, 0) != 0xE:
                self.fail(insn, "a write of pc other than the return (mov pc, lr)")
            return self.returned(state, result, insn, "data")
        if sets_flags:
            state.flags.update(n=bit(result, 31), z=result == 0, c=c_out, v=v_out)
        if rd is not None:
            state.registers[rd] = result
        state.pc += 4
        return [state]

    # ---- Count leading zeros ----

    def count_leading_zeros(self, state, insn, raw):
        """CLZ (ARMv5T): the zero bits above the highest set one, 32 for 0; no flags."""
        if field(raw, 27, 16) != 0x16F or field(raw, 11, 4) != 0xF1:
            self.fail(insn, "not a CLZ encoding")
        rd, rm = self.reg(insn, 0), self.reg(insn, 1)
        self.check_field(insn, raw, 15, 12, rd)
        self.check_field(insn, raw, 3, 0, rm)
        if "pc" in (rd, rm):
            self.fail(insn, "pc in CLZ (unpredictable)")
        value = state.registers[rm]
        # The highest set bit decides: tested last, it is the outermost If.
        count = z3.BitVecVal(32, 32)
        for position in range(32):
            count = z3.If(bit(value, position), z3.BitVecVal(31 - position, 32), count)
        state.registers[rd] = z3.simplify(count)
        state.pc += 4
        return [state]

    # ---- Loads and stores ----

    def address_of(self, state, insn, raw, base, offset):
        """(address accessed, base after writeback or None) from the P U W bits."""
        p, u, w = field(raw, 24, 24), field(raw, 23, 23), field(raw, 21, 21)
        base_value = self.read(state, insn, base)
        offset_address = base_value + offset if u else base_value - offset
        if not p and w:
            self.fail(insn, "an unprivileged (T) load or store")
        address = offset_address if p else base_value
        writeback = (not p) or w
        if writeback and base == "pc":
            self.fail(insn, "writeback to pc")
        return address, (offset_address if writeback else None)

    def memory_operand(self, insn, raw):
        operands = [o for o in insn.operands if o.type == arm.ARM_OP_MEM]
        if len(operands) != 1:
            self.fail(insn, "addressing not modelled")
        base = self.register_name(insn, operands[0].mem.base)
        self.check_field(insn, raw, 19, 16, base)
        return base

    def load_store_word(self, machine, state, insn, raw):
        if field(raw, 27, 26) != 1:
            self.fail(insn, "not a word or byte load or store")
        load = bool(field(raw, 20, 20))
        # The B bit: a byte, zero-extended by a load, the low byte by a store.
        size = 1 if field(raw, 22, 22) else 4
        if size != 4 and insn.id not in (arm.ARM_INS_LDRB, arm.ARM_INS_STRB):
            self.fail(insn, "capstone's byte load or store is not the encoding's")
        rt = self.reg(insn, 0)
        self.check_field(insn, raw, 15, 12, rt)
        if insn.id in (arm.ARM_INS_PUSH, arm.ARM_INS_POP):
            # capstone shows one register and no memory operand: the base
            # is sp by its name, and must be in the encoding.
            base = NAMES[field(raw, 19, 16)]
            if base != "sp" or len(insn.operands) != 1:
                self.fail(insn, "capstone's push/pop is not the encoding's")
        else:
            base = self.memory_operand(insn, raw)
        if field(raw, 25, 25):
            # Register offset, shifted by an immediate.
            rm = NAMES[field(raw, 3, 0)]
            if rm == "pc" or field(raw, 4, 4):
                self.fail(insn, "register offset not modelled")
            kinds = {0: "lsl", 1: "lsr", 2: "asr", 3: "ror"}
            kind, amount = kinds[field(raw, 6, 5)], field(raw, 11, 7)
            if kind in ("lsr", "asr") and amount == 0:
                amount = 32
            if kind == "ror" and amount == 0:
                kind = "rrx"
            offset, _ = self.shift_immediate(insn, kind, state.registers[rm], amount,
                                             state.flags["c"])
        else:
            offset = z3.BitVecVal(field(raw, 11, 0), 32)
        address, new_base = self.address_of(state, insn, raw, base, offset)
        where = self.where(insn)
        if load and new_base is not None and base == rt:
            self.fail(insn, "a load with writeback to its own base (unpredictable)")
        if size == 1 and rt == "pc":
            self.fail(insn, "a byte load or store of pc (unpredictable)")
        if load:
            value = machine.load(state, address, size, size, where)
            if size == 1:
                value = z3.ZeroExt(24, value)
        else:
            if rt == "pc":
                self.fail(insn, "a store of pc")
            stored = self.read(state, insn, rt)
            if size == 1:
                stored = z3.Extract(7, 0, stored)
            # As for a push: the written word is in the frame after sp moves.
            if new_base is not None:
                state.registers[base] = z3.simplify(new_base)
            machine.store(state, address, stored, size, where)
        if new_base is not None:
            state.registers[base] = z3.simplify(new_base)
        if load:
            if rt == "pc":
                # `ldr pc, [sp], #4` pops the return address; anything else
                # that loads pc is an indirect branch.
                if base != "sp" or new_base is None or field(raw, 25, 24) != 0 \
                        or not field(raw, 23, 23) or field(raw, 11, 0) != 4:
                    self.fail(insn, "a load of pc other than a pop (an indirect branch)")
                return self.returned(state, value, insn, "load")
            state.registers[rt] = value
        state.pc += 4
        return [state]

    def load_store_double(self, machine, state, insn, raw):
        if field(raw, 27, 25) != 0 or field(raw, 20, 20) or field(raw, 7, 4) not in (0xD, 0xF):
            self.fail(insn, "not an LDRD/STRD encoding")
        load = field(raw, 7, 4) == 0xD
        rt, rt2 = self.reg(insn, 0), self.reg(insn, 1)
        self.check_field(insn, raw, 15, 12, rt)
        if NUMBERS[rt] % 2 or NUMBERS[rt2] != NUMBERS[rt] + 1 or rt2 in ("lr", "pc"):
            self.fail(insn, "LDRD/STRD registers that are not an even pair below lr")
        base = self.memory_operand(insn, raw)
        if field(raw, 22, 22):
            offset = z3.BitVecVal(field(raw, 11, 8) << 4 | field(raw, 3, 0), 32)
        else:
            rm = NAMES[field(raw, 3, 0)]
            if rm == "pc" or field(raw, 11, 8):
                self.fail(insn, "LDRD/STRD register offset not modelled")
            offset = state.registers[rm]
            if load and rm in (rt, rt2):
                self.fail(insn, "LDRD that loads its own offset register (unpredictable)")
        address, new_base = self.address_of(state, insn, raw, base, offset)
        where = self.where(insn)
        if load and new_base is not None and base in (rt, rt2):
            self.fail(insn, "LDRD with writeback to a loaded register (unpredictable)")
        if load:
            value = machine.load(state, address, 8, 8, where)
        else:
            stored = z3.Concat(self.read(state, insn, rt2), self.read(state, insn, rt))
            if new_base is not None:  # sp first, as for a push
                state.registers[base] = z3.simplify(new_base)
            machine.store(state, address, stored, 8, where)
        if new_base is not None:
            state.registers[base] = z3.simplify(new_base)
        if load:
            state.registers[rt] = z3.simplify(z3.Extract(31, 0, value))
            state.registers[rt2] = z3.simplify(z3.Extract(63, 32, value))
        state.pc += 4
        return [state]

    def load_store_multiple(self, machine, state, insn, raw):
        if field(raw, 27, 25) != 0x4 or field(raw, 22, 22):
            self.fail(insn, "not an LDM/STM of the user registers")
        load = bool(field(raw, 20, 20))
        p, u, w = field(raw, 24, 24), field(raw, 23, 23), field(raw, 21, 21)
        base = NAMES[field(raw, 19, 16)]
        listed = [NAMES[k] for k in range(16) if raw >> k & 1]
        named = [self.register_name(insn, o.reg) for o in insn.operands
                 if o.type == arm.ARM_OP_REG]
        if named[-len(listed):] != listed or base == "pc" or not listed:
            self.fail(insn, "capstone's register list is not the encoding's")
        if w and base in listed:
            # A load would overwrite its base, a store may store either value.
            self.fail(insn, "LDM/STM with writeback and its base in the list")
        count = len(listed)
        start = self.read(state, insn, base)
        # IA: base; IB: base + 4; DA: base - 4n + 4; DB: base - 4n.
        first = {(0, 1): 0, (1, 1): 4, (0, 0): -4 * count + 4, (1, 0): -4 * count}[(p, u)]
        where = self.where(insn)
        # The frame in use is what lies at or above sp: a store with
        # writeback (a push) moves sp down first, a load (a pop) reads before
        # sp moves up past the words.
        if w and not load:
            state.registers[base] = z3.simplify(start + (4 * count if u else -4 * count))
        values = {}
        for k, name in enumerate(listed):
            address = start + (first + 4 * k)
            if load:
                values[name] = machine.load(state, address, 4, 4, where)
            else:
                if name == "pc":
                    self.fail(insn, "a store of pc")
                machine.store(state, address, self.read(state, insn, name), 4, where)
        if w and load:
            state.registers[base] = z3.simplify(start + (4 * count if u else -4 * count))
        for name, value in values.items():
            if name != "pc":
                state.registers[name] = value
        if "pc" in values:
            # A pop into pc is the return.
            return self.returned(state, values["pc"], insn, "load")
        state.pc += 4
        return [state]

    # ---- Branches and calls ----

    def target(self, insn, raw):
        offset = field(raw, 23, 0)
        offset = (offset - (1 << 24) if offset >> 23 else offset) << 2
        target = insn.address + 8 + offset
        if len(insn.operands) != 1 or insn.operands[0].imm & 0xFFFFFFFF != target:
            self.fail(insn, "capstone's branch target is not the encoding's")
        return target

    def call(self, machine, state, insn, raw):
        if field(raw, 27, 24) != 0xB:
            self.fail(insn, "not a BL encoding")
        target = self.target(insn, raw)
        where = self.where(insn)
        callee = machine.call_target(target, where, site=insn.address, size=4)
        if not machine.is_routine(callee):
            # A function of the file itself: entered, lr the return address.
            pushed = machine.runtime(insn.address + 4)
            state.registers["lr"] = pushed
            return [machine.enter(state, callee, insn.address + 4, pushed, where)]
        soft_float_call(machine, state, callee, where)
        state.pc += 4
        return [state]


NAMES = {number: name for name, number in NUMBERS.items()}
Model = ArmA32


def soft_float_call(machine, state, callee, where):
    """The call of a support routine (elf_image.CallTarget callee) under the
    soft-float AAPCS: its doubles in r0:r1 and r2:r3 in that order (or for
    a 64-bit shift its value in r0:r1 and its count in r2), its result in
    r0:r1, what it may change unknown afterwards."""
    names = callee.names
    r = state.registers
    if any(name in INTEGER_ROUTINES for name in names):
        # One of libgcc's 64-bit shifts: the value in r0:r1, the count in r2.
        result = machine.integer_call(state, names, z3.Concat(r["r1"], r["r0"]), r["r2"],
                                      where, callee)
    else:
        result = machine.call(state, names, [z3.Concat(r["r1"], r["r0"]),
                                             z3.Concat(r["r3"], r["r2"])], where, callee)
    for name in SOFT_FLOAT_CALL_CLOBBERS:
        r[name] = machine.fresh(f"{name}_after_{names[0]}", 32)
    for name in FLAGS:
        state.flags[name] = machine.fresh_bool(f"{name}_after_{names[0]}")
    r["r0"] = z3.Extract(31, 0, result)
    r["r1"] = z3.Extract(63, 32, result)


def add_with_carry(a, b, carry_in):
    """The ARM ARM's AddWithCarry: (result, carry out, overflow)."""
    wide = z3.ZeroExt(1, a) + z3.ZeroExt(1, b) + z3.If(carry_in, z3.BitVecVal(1, 33),
                                                        z3.BitVecVal(0, 33))
    result = z3.Extract(31, 0, wide)
    carry = z3.Extract(32, 32, wide) == 1
    overflow = z3.And(bit(a, 31) == bit(b, 31), bit(result, 31) != bit(a, 31))
    return result, carry, overflow
