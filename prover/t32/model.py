# SPDX-License-Identifier: MIT
"""32-bit ARM Thumb-2 (T32) code with VFPv3-D16 under the armhf calling convention.

The instruction's semantics come from the encoding's own fields, decoded
here after the ARMv7-A/R Architecture Reference Manual; capstone (CS_ARCH_ARM,
CS_MODE_THUMB) gives the instruction's text and a second reading: each
encoding's capstone instruction id must be one that the encoding decoded
here can be, so that the two readings cannot silently differ.  Inside an IT
block capstone is run from the IT instruction, so that its text carries the
block's condition.  Anything outside the subset below stops with NotModelled
naming the address, the bytes and the instruction:

- 16-bit: LSL/LSR/ASR by an immediate; ADD/SUB of two registers or a
  3-bit immediate; MOV/CMP/ADD/SUB of an 8-bit immediate; ADD/SUB sp of
  a 7-bit immediate (times 4), ADD Rd, sp of an 8-bit one (times 4);
  LDR/STR of a word at Rn + imm5 * 4 or sp + imm8 * 4, LDRB at Rn + Rm,
  ADR (Align(pc + 4, 4) + imm8 * 4); the register
  data-processing group (AND EOR LSL LSR ASR ADC SBC ROR TST RSB CMP CMN
  ORR BIC MVN, not MUL); ADD, CMP and MOV of high
  registers (Rd = pc not modelled; pc as Rm reads its address + 4); BX LR
  (the return); LDR from the literal pool (Align(pc + 4, 4) + imm8 * 4);
  PUSH and POP (a popped pc is the return); UXTB; NOP; CBZ/CBNZ; IT; B
  with a condition and without;
- 32-bit: data processing with a modified immediate (ThumbExpandImm_C) or a
  register shifted by an immediate (AND TST BIC ORR MOV ORN MVN EOR TEQ ADD
  CMN ADC SBC SUB CMP RSB), shifts by a register (LSL LSR ASR ROR .W),
  MOVW, MOVT, UBFX; LDR (immediate, T3 and T4: offset, pre- or
  post-indexed with writeback); LDRD and STRD (immediate: two words, Rt
  the lower); STRB.W (immediate, imm12); PUSH.W and POP.W (STMDB sp! and
  LDMIA sp!: the lowest register at the lowest address, a popped pc the
  return); BL to a function of the file itself (below);
- VFP: VMOV of two core registers from a doubleword register, VMOV of a
  core register from a single-precision register, VLDR and VSTR of a doubleword,
  VMOV.F32 and VMOV.F64 between registers, VADD.F64 and VSUB.F64;
- 32-bit branches and counts (libgcc's Thumb-2 soft-float routines):
  B<cond>.W (T3, not in an IT block), CLZ.

The 16-bit forms that set the flags outside an IT block (LSLS, MOVS, ADDS,
ORRS, NEGS, ...) do not set them inside one: the ARM ARM's setflags =
!InITBlock().  IT blocks: the ITSTATE (a register "itstate" of the state,
always a constant) holds the block's condition and mask, advanced after
every instruction of the block (executed or not) as ITAdvance does; an
instruction that may not stand in a block (IT, CBZ, a conditional B) or a
branch that is not its block's last stops as not modelled (unpredictable).

Shifts follow Shift_C: by an immediate, LSR #32 and ASR #32 are encoded as
0 and ROR #0 is RRX; by a register only the count's bottom byte counts.

Floating point (VFPv3-D16: d0-d15, s0-s31 their halves, s2k the low word of
dk).  FPSCR is two registers of the state: "fpscr_flags", its cumulative
exception bits 7..0 (IOC 0, DZC 1, OFC 2, UFC 3, IXC 4, IDC 7), and
"fpscr_control", every other bit (N Z C V and QC in 31..27, AHP, DN, FZ, the
rounding mode RMode in 23..22: 0 to nearest, 1 upward, 2 downward, 3 toward
zero, Stride, Len and the trap enables).  VADD.F64 and VSUB.F64 are the
IEEE binary64 operations rounded in RMode's direction, recorded as the
machine's floating-point operations; a NaN result is any NaN encoding.
The cumulative bits they raise, traps disabled and FZ = 0:

- IOC: a signalling NaN operand (fraction bit 51 clear), or infinities
  that cancel (inf + -inf, inf - inf);
- OFC: finite operands whose result, rounded with an unbounded exponent,
  lies beyond the largest double;
- IXC: the rounded result is not the exact one (rounding up and rounding
  down disagree), overflow included;
- UFC: never.  With UFE = 0 the ARM ARM's FPRound sets it for a tiny result
  only when it is inexact, and a tiny sum of two doubles is exact: both are
  multiples of 2^-1074, and so is the exact result, representable below
  2^-1022;
- IDC: never (only FZ = 1 flushes an input and sets it); DZC: never.

The convention (AAPCS, VFP variant): x arrives in d0; the result returns
in r0 (low word) and r1 (high word); r4-r11, sp and d8-d15 are callee-saved
and FPSCR's control bits must be as at entry; sp is 8-byte aligned at the
call; lr holds the return address (bit 0 set for a Thumb caller), and the
return is BX LR (or a pop of pc), which interworks: BX always, a pop of pc
from ARMv5T on (a32.model.RETURN_FORMS, by the file's Tag_CPU_arch; a
Thumb-2 file is later anyway).  A write of pc by MOV or ADD does not
switch state in Thumb on any architecture: it is refused as an indirect
branch.

Calls: a BL stays in Thumb state, so it may reach only a function of the
file that is Thumb code (its symbol's bit 0 set) and that no link or loader
can replace (elf_image.Image.followed_routine): it is entered
(symbolic_machine.Machine.enter), lr the return address with bit 0 set, and
the return (BX LR, a pop of pc) that ends it must go to exactly that
address (Machine.leave), back into the caller.  A BLX (to ARM code) and a
call of a support routine are not modelled: the hard-float code does its
arithmetic with VADD and VSUB.

Assumptions, each where it is used:

- the function is Thumb code (its symbol's bit 0), run in Thumb state;
  A32 code under this convention stops as not modelled;
- FPSCR at entry: RMode of the proof's direction and the other control bits
  26..0 zero (no flush to zero, no default NaN, no short vectors, every
  trap disabled: what a caller that changes FPSCR only through fesetround
  has); N Z C V and QC are whatever the caller's are.  A VADD/VSUB in a
  state where these bits are not provably so stops as not modelled;
- memory accesses are aligned: LDR, LDRD, STR, STRD, PUSH and POP to 4 bytes,
  VLDR and VSTR of a doubleword to 4 (the architecture's requirement for
  them and LDRD);
- VFPv3-D16: a doubleword register above d15 is not modelled.
"""

import capstone
import z3
from capstone import arm

# ALIASES: for the checks, which take it from here.
from prover.a32.model import ALIASES, FLAGS, Aapcs, add_with_carry, bit  # noqa: F401
from prover.a32.model import REGISTERS as CORE, file_architecture, interworking_return
from prover.core import binary64_exceptions, rounding_fields
from prover.core.elf_image import ElfError, thumb_branch_offset
from prover.core.symbolic_machine import NotModelled, instruction_text

DOUBLES = tuple(f"d{k}" for k in range(16))
REGISTERS = CORE + DOUBLES + ("fpscr_control", "fpscr_flags", "itstate")
NAMES = {**{k: f"r{k}" for k in range(13)}, 13: "sp", 14: "lr", 15: "pc"}

# FPSCR.
FPSCR_IOC, FPSCR_DZC, FPSCR_OFC, FPSCR_UFC, FPSCR_IXC, FPSCR_IDC = (0x01, 0x02, 0x04, 0x08,
                                                                   0x10, 0x80)
FPSCR_FLAGS = 0x9F  # the cumulative exception bits (6 and 5 are reserved)
FPSCR_RMODE_SHIFT = 22
FPSCR_CALLERS = 0xF8000000  # N Z C V QC: the caller's, whatever they are
FPSCR_CONTROL_BELOW = 0x07FFFFFF  # bits 26..0: zero but RMode, as assumed
RMODE = {"to-nearest": 0, "upward": 1, "downward": 2, "toward-zero": 3}
ROUNDING_OF_RMODE = {0: z3.RNE(), 1: z3.RTP(), 2: z3.RTN(), 3: z3.RTZ()}

CONDITIONS = ("eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al")
SHIFT_KINDS = ("lsl", "lsr", "asr", "ror")

# The 32-bit data-processing operations by their 4-bit op field (both the
# modified-immediate and the shifted-register groups).
DP_OPS = {0x0: "and", 0x1: "bic", 0x2: "orr", 0x3: "orn", 0x4: "eor", 0x8: "add",
          0xA: "adc", 0xB: "sbc", 0xD: "sub", 0xE: "rsb"}
# Rd = pc with S: the comparison; Rn = pc: the move.
DP_COMPARE = {"and": "tst", "eor": "teq", "add": "cmn", "sub": "cmp"}
DP_MOVE = {"orr": "mov", "orn": "mvn"}
# The 16-bit register group, by its 4-bit opcode.
DP16_OPS = {0x0: "and", 0x1: "eor", 0x2: "lsl", 0x3: "lsr", 0x4: "asr", 0x5: "adc",
            0x6: "sbc", 0x7: "ror", 0x8: "tst", 0x9: "rsb", 0xA: "cmp", 0xB: "cmn",
            0xC: "orr", 0xE: "bic", 0xF: "mvn"}
COMPARISONS = ("tst", "teq", "cmp", "cmn")

# capstone's instruction ids that each operation may be named by.
CAPSTONE_IDS = {
    "and": {arm.ARM_INS_AND}, "bic": {arm.ARM_INS_BIC}, "orr": {arm.ARM_INS_ORR},
    "orn": {arm.ARM_INS_ORN}, "eor": {arm.ARM_INS_EOR}, "add": {arm.ARM_INS_ADD},
    "adc": {arm.ARM_INS_ADC}, "sbc": {arm.ARM_INS_SBC}, "sub": {arm.ARM_INS_SUB},
    "rsb": {arm.ARM_INS_RSB}, "tst": {arm.ARM_INS_TST}, "teq": {arm.ARM_INS_TEQ},
    "cmn": {arm.ARM_INS_CMN}, "cmp": {arm.ARM_INS_CMP}, "mvn": {arm.ARM_INS_MVN},
    "mov": {arm.ARM_INS_MOV, arm.ARM_INS_LSL, arm.ARM_INS_LSR, arm.ARM_INS_ASR,
            arm.ARM_INS_ROR, arm.ARM_INS_RRX},
    "lsl": {arm.ARM_INS_LSL}, "lsr": {arm.ARM_INS_LSR}, "asr": {arm.ARM_INS_ASR},
    "ror": {arm.ARM_INS_ROR}, "movw": {arm.ARM_INS_MOVW, arm.ARM_INS_MOV},
    "movt": {arm.ARM_INS_MOVT}, "ubfx": {arm.ARM_INS_UBFX}, "clz": {arm.ARM_INS_CLZ},
    "ldr": {arm.ARM_INS_LDR, arm.ARM_INS_POP}, "ldrd": {arm.ARM_INS_LDRD},
    "str": {arm.ARM_INS_STR}, "strd": {arm.ARM_INS_STRD}, "strb": {arm.ARM_INS_STRB},
    "ldrb": {arm.ARM_INS_LDRB}, "adr": {arm.ARM_INS_ADR, arm.ARM_INS_ADD},
    "uxtb": {arm.ARM_INS_UXTB}, "nop": {arm.ARM_INS_NOP}, "push": {arm.ARM_INS_PUSH},
    "pop": {arm.ARM_INS_POP}, "cbz": {arm.ARM_INS_CBZ}, "cbnz": {arm.ARM_INS_CBNZ},
    "it": {arm.ARM_INS_IT}, "b": {arm.ARM_INS_B}, "bx": {arm.ARM_INS_BX},
    "vmov": {arm.ARM_INS_VMOV}, "vldr": {arm.ARM_INS_VLDR}, "vstr": {arm.ARM_INS_VSTR},
    "vadd": {arm.ARM_INS_VADD},
    "vsub": {arm.ARM_INS_VSUB},
}


def field(raw, high, low):
    return (raw >> low) & ((1 << (high - low + 1)) - 1)


def sign_extend(value, bits):
    return value - (1 << bits) if value >> (bits - 1) else value


def word(value):
    return z3.BitVecVal(value & 0xFFFFFFFF, 32)


# ---- Shifts and immediates (the ARM ARM's Shift_C and ThumbExpandImm_C) ----

def decode_immediate_shift(kind_bits, amount):
    """DecodeImmShift: (kind, amount) of a shift encoded as type and imm5."""
    kind = SHIFT_KINDS[kind_bits]
    if kind in ("lsr", "asr") and amount == 0:
        return kind, 32
    if kind == "ror" and amount == 0:
        return "rrx", 1
    return kind, amount


def shift_c(kind, value, amount, carry):
    """Shift_C on a 32-bit term by an amount (an int, or an 8-bit count as a
    32-bit term): (result, carry out).  A zero amount changes nothing."""
    if kind == "rrx":
        return (z3.LShR(value, 1) | z3.If(carry, word(0x80000000), word(0)),
                bit(value, 0))
    count = word(amount) if isinstance(amount, int) else amount
    if kind == "lsl":
        # Z3's shift by 32 or more gives 0, as ARM's does.
        result = value << count
        out = z3.If(z3.ULE(count, 32), bit(value, (32 - count) & 31), z3.BoolVal(False))
    elif kind == "lsr":
        result = z3.LShR(value, count)
        out = z3.If(z3.ULE(count, 32), bit(value, (count - 1) & 31), z3.BoolVal(False))
    elif kind == "asr":
        result = value >> count  # the sign everywhere from 32 on, as ARM's
        out = z3.If(z3.ULT(count, 32), bit(value, (count - 1) & 31), bit(value, 31))
    else:  # ror: by the count's bottom five bits; a multiple of 32 keeps the value
        result = z3.RotateRight(value, count & 31)
        out = bit(result, 31)
    zero = count == 0
    return (z3.simplify(z3.If(zero, value, result)),
            z3.simplify(z3.If(zero, carry, out)))


def thumb_expand_immediate(imm12, carry):
    """ThumbExpandImm_C: (value as an int, carry out as a Bool term), or None
    for an unpredictable encoding."""
    imm8 = imm12 & 0xFF
    if imm12 >> 10 == 0:
        pattern = imm12 >> 8 & 3
        if pattern and imm8 == 0:
            return None
        value = (imm8, imm8 << 16 | imm8, imm8 << 24 | imm8 << 8,
                 imm8 * 0x01010101)[pattern]
        return value, carry
    unrotated = 0x80 | imm12 & 0x7F
    rotation = imm12 >> 7
    value = (unrotated >> rotation | unrotated << (32 - rotation)) & 0xFFFFFFFF
    return value, z3.BoolVal(bool(value >> 31))


# ---- VFP exceptions ----

FLOAT64 = z3.Float64()


def to_float(bits):
    return z3.fpBVToFP(bits, FLOAT64)


def vfp_exceptions(kind, a_bits, b_bits, rounding):
    """The FPSCR cumulative bits (an 8-bit term) that VADD/VSUB.F64 raises,
    traps disabled and FZ = 0 (see the module docstring)."""
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    return binary64_exceptions.flag_bits(8, (raised.invalid, FPSCR_IOC),
                                         (raised.overflow, FPSCR_OFC), (raised.inexact, FPSCR_IXC))


# ---- IT blocks ----

def it_advance(itstate):
    """ITAdvance: the ITSTATE after one instruction of the block."""
    if itstate & 0x7 == 0:
        return 0
    return itstate & 0xE0 | (itstate << 1) & 0x1F


def is_call(raw):
    """The BL/BLX (immediate) pair: 11110 imm, then 11 J1 1 J2 (BL) or 11 J1 0 J2 (BLX)."""
    return raw >> 27 == 0x1E and raw & 0xC000 == 0xC000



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


class Decoded:
    """One instruction: capstone's reading, its raw bits, its size, and the
    ITSTATE it runs under (0 outside an IT block)."""

    def __init__(self, insn, raw, size, itstate):
        self.insn, self.raw, self.size, self.itstate = insn, raw, size, itstate
        self.in_it = itstate != 0
        # symbolic_machine names an instruction by these.
        self.address, self.bytes = insn.address, insn.bytes
        self.mnemonic, self.op_str = insn.mnemonic, insn.op_str
        self.id = insn.id


class ArmT32(Aapcs):
    name = "armhf T32 with VFPv3-D16"
    registers = REGISTERS
    register_bits = {**{d: 64 for d in DOUBLES}, "fpscr_control": 32, "fpscr_flags": 8,
                     "itstate": 8}
    # The VFP variant: d8-d15 too.
    callee_saved = Aapcs.callee_saved + tuple(f"d{k}" for k in range(8, 16))
    preserved_state = ("fpscr_control",)

    def __init__(self):
        self.cs = capstone.Cs(capstone.CS_ARCH_ARM, capstone.CS_MODE_THUMB)
        self.cs.detail = True
        self.decoded = {}
        self.it_start = {}  # address in a block -> the address of its IT instruction

    # ---- The convention ----

    def entry(self, machine, state):
        if not machine.function.thumb:
            raise NotModelled(f"0x{machine.function.address:x}",
                              f"{machine.function.name} is A32 code under the hard-float "
                              "convention: not modelled")
        r = state.registers
        r["d0"] = machine.argument
        r["fpscr_control"] = z3.simplify(
            r["fpscr_control"] & FPSCR_CALLERS
            | rmode_of(machine.rounding) << FPSCR_RMODE_SHIFT)
        r["itstate"] = z3.BitVecVal(0, 8)  # a call does not start inside an IT block
        self.arch, self.arch_text, _ = file_architecture(machine.image.elf)

    def return_address(self, machine):
        return machine.initial.registers["lr"]

    def result(self, state):
        return z3.Concat(state.registers["r1"], state.registers["r0"])

    def status_flags_claim(self, initial, final, inexact):
        """FPSCR's cumulative bits at a return: the caller's, IXC added exactly
        when `inexact` holds, nothing else raised."""
        raised = z3.If(inexact, z3.BitVecVal(FPSCR_IXC, 8), z3.BitVecVal(0, 8))
        return final.registers["fpscr_flags"] == initial.registers["fpscr_flags"] | raised

    # ---- Decoding ----

    def decode(self, machine, address, itstate):
        if address in self.decoded:
            if self.decoded[address].itstate != itstate:
                raise NotModelled(machine.isa_text(address),
                                  "reached under two ITSTATEs (in an IT block and out)")
            return self.decoded[address]
        in_it = itstate != 0
        first = int.from_bytes(machine.fetch(address, 2), "little")
        size = 4 if first >> 11 in (0x1D, 0x1E, 0x1F) else 2
        code = machine.fetch(address, size)
        raw = first << 16 | int.from_bytes(code[2:], "little") if size == 4 else first
        # Inside an IT block capstone reads from the IT instruction, which
        # gives the instruction its condition.
        start = self.it_start.get(address, address) if in_it else address
        context = machine.fetch(start, address - start) + code
        found = [i for i in self.cs.disasm(context, start) if i.address == address]
        if not found or found[0].size != size:
            raise NotModelled(instruction_text(address, code, "(undecodable)", ""),
                              "not a T32 instruction capstone decodes")
        self.decoded[address] = Decoded(found[0], raw, size, itstate)
        return self.decoded[address]

    def fail(self, insn, message="not modelled"):
        raise NotModelled(self.where(insn), message)

    def where(self, insn):
        return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)

    def named(self, insn, operation):
        """capstone's instruction must be one the encoding's operation can be."""
        if insn.id not in CAPSTONE_IDS[operation]:
            self.fail(insn, f"capstone's instruction is not the encoding's {operation}")

    # ---- Executing ----

    def step(self, machine, state):
        self.machine = machine
        itstate = z3.simplify(state.registers["itstate"])
        if not z3.is_bv_value(itstate):
            raise NotModelled(f"0x{state.pc:x}", "an ITSTATE that is not a constant")
        itstate = itstate.as_long()
        insn = self.decode(machine, state.pc, itstate)
        state.registers["itstate"] = z3.BitVecVal(it_advance(itstate), 8)
        if itstate == 0:
            return self.execute(machine, state, insn, False)
        successors = []
        condition = self.condition(state, insn, itstate >> 4)
        for successor, taken in machine.fork(state, condition):
            if taken:
                successors.extend(self.execute(machine, successor, insn, True))
            else:
                successor.pc += insn.size
                successors.append(successor)
        return successors

    def condition(self, state, insn, cond):
        n, z, c, v = (state.flags[f] for f in FLAGS)
        tests = (z, z3.Not(z), c, z3.Not(c), n, z3.Not(n), v, z3.Not(v),
                 z3.And(c, z3.Not(z)), z3.Or(z3.Not(c), z), n == v, n != v,
                 z3.And(z3.Not(z), n == v), z3.Or(z, n != v), z3.BoolVal(True))
        if cond > 14:
            self.fail(insn, f"condition code {cond}")
        return tests[cond]

    def execute(self, machine, state, insn, in_it):
        """The instruction, its condition passed: in_it tells it is in an IT block."""
        raw = insn.raw
        if insn.size == 2:
            return self.execute16(machine, state, insn, raw, in_it)
        return self.execute32(machine, state, insn, raw, in_it)

    def next(self, state, insn):
        state.pc += insn.size
        return [state]

    def returned(self, state, insn, address):
        """A return to address (a term): out of an open call of the file's own
        function, into its caller, or out of the proved function."""
        if not self.machine.leave(state, address, self.where(insn)):
            state.returned_to = address
        return [state]

    def last_in_block(self, state, insn, in_it):
        """A branch in an IT block must be its last instruction."""
        if in_it and z3.simplify(state.registers["itstate"]).as_long() != 0:
            self.fail(insn, "a branch that is not the last of its IT block (unpredictable)")

    # -- registers --

    def read(self, state, insn, number):
        """A core register; pc reads as the instruction's address plus 4 (where it
        runs)."""
        if number == 15:
            return self.pc_value(insn, insn.address + 4)
        return state.registers[NAMES[number]]

    def pc_value(self, insn, address):
        """The run-time value of a pc read that gives the file's address.  A
        caller's Align(pc, 4) may round the file's address: the load base is a
        multiple of 4, so the run-time one rounds alike."""
        return self.machine.relative(address, insn.address, insn.size)

    def write(self, state, insn, number, value):
        if number == 15:
            self.fail(insn, "a write of pc other than a return (an indirect branch)")
        state.registers[NAMES[number]] = z3.simplify(value)

    def no_pc_sp(self, insn, *numbers):
        """Registers that must be neither sp nor pc in a 32-bit encoding (unpredictable)."""
        if any(n in (13, 15) for n in numbers):
            self.fail(insn, "sp or pc where the encoding forbids them (unpredictable)")

    # ---- 16-bit encodings ----

    def execute16(self, machine, state, insn, raw, in_it):
        setflags = not in_it
        if raw >> 13 == 0 and raw >> 11 != 3:
            # LSL/LSR/ASR Rd, Rm, #imm5.
            kind, amount = decode_immediate_shift(field(raw, 12, 11), field(raw, 10, 6))
            self.named(insn, "mov" if kind == "lsl" and amount == 0 else kind)
            value = self.read(state, insn, field(raw, 5, 3))
            result, carry = shift_c(kind, value, amount, state.flags["c"])
            return self.logical_result(state, insn, field(raw, 2, 0), result, carry, setflags)
        if raw >> 11 == 3:
            return self.add_subtract16(state, insn, raw, setflags)
        if raw >> 13 == 1:
            # MOV/CMP/ADD/SUB Rdn, #imm8.
            operation = ("mov", "cmp", "add", "sub")[field(raw, 12, 11)]
            self.named(insn, operation)
            rdn, imm = field(raw, 10, 8), word(field(raw, 7, 0))
            if operation == "mov":
                return self.logical_result(state, insn, rdn, imm, state.flags["c"], setflags)
            a = self.read(state, insn, rdn)
            if operation == "add":
                return self.arithmetic_result(state, insn, rdn, add_with_carry(a, imm, False),
                                              setflags)
            result = add_with_carry(a, ~imm, True)
            if operation == "cmp":
                return self.arithmetic_result(state, insn, None, result, True)
            return self.arithmetic_result(state, insn, rdn, result, setflags)
        if raw >> 10 == 0x10:
            return self.data_processing16(state, insn, raw, setflags)
        if raw >> 10 == 0x11:
            return self.special16(state, insn, raw, in_it)
        if raw >> 11 == 0x09:
            # LDR Rt, [pc, #imm8 * 4]: from Align(pc + 4, 4).
            self.named(insn, "ldr")
            address = literal_address(insn, field(raw, 7, 0))
            value = machine.load(state, self.pc_value(insn, address), 4, 4, self.where(insn))
            state.registers[NAMES[field(raw, 10, 8)]] = value
            return self.next(state, insn)
        if raw >> 12 in (0x6, 0x9):
            return self.load_store16(machine, state, insn, raw)
        if raw >> 12 == 0x7:
            return self.byte_load_store16(machine, state, insn, raw)
        if raw >> 9 == 0x2E:
            return self.byte_load_indexed16(machine, state, insn, raw)
        if raw >> 11 == 0x14:
            return self.address_of16(state, insn, raw)
        if raw >> 11 == 0x15:
            # ADD Rd, sp, #imm8 * 4: no flags.
            self.named(insn, "add")
            state.registers[NAMES[field(raw, 10, 8)]] = z3.simplify(
                state.registers["sp"] + word(field(raw, 7, 0) * 4))
            return self.next(state, insn)
        if raw >> 8 == 0xB0:
            # ADD/SUB sp, sp, #imm7 * 4: no flags.
            subtract = bool(field(raw, 7, 7))
            self.named(insn, "sub" if subtract else "add")
            offset = word(field(raw, 6, 0) * 4)
            sp = state.registers["sp"]
            state.registers["sp"] = z3.simplify(sp - offset if subtract else sp + offset)
            return self.next(state, insn)
        if raw >> 9 == 0x5A:
            return self.push16(machine, state, insn, raw)
        if raw >> 9 == 0x5E:
            return self.pop16(machine, state, insn, raw, in_it)
        if raw >> 12 == 0xB and field(raw, 8, 8) and not field(raw, 10, 10):
            return self.compare_and_branch(machine, state, insn, raw, in_it)
        if raw >> 8 == 0xBF and raw & 0xF:
            return self.if_then(machine, state, insn, raw, in_it)
        if raw == 0xBF00:
            self.named(insn, "nop")
            return self.next(state, insn)
        if raw & 0xFFC0 == 0xB2C0:
            # UXTB Rd, Rm: the low byte, zero-extended; no flags.
            self.named(insn, "uxtb")
            value = self.read(state, insn, field(raw, 5, 3))
            self.write(state, insn, field(raw, 2, 0), z3.ZeroExt(24, z3.Extract(7, 0, value)))
            return self.next(state, insn)
        if raw >> 12 == 0xD and field(raw, 11, 8) < 0xE:
            # B<cond> with an 8-bit offset: not allowed in an IT block.
            self.named(insn, "b")
            if in_it:
                self.fail(insn, "a conditional branch in an IT block (unpredictable)")
            target = insn.address + 4 + 2 * sign_extend(field(raw, 7, 0), 8)
            return self.branch(machine, state, insn, target,
                               self.condition(state, insn, field(raw, 11, 8)))
        if raw >> 11 == 0x1C:
            # B with an 11-bit offset.
            self.named(insn, "b")
            self.last_in_block(state, insn, in_it)
            state.pc = insn.address + 4 + 2 * sign_extend(field(raw, 10, 0), 11)
            return [state]
        self.fail(insn)

    def add_subtract16(self, state, insn, raw, setflags):
        """ADD/SUB Rd, Rn, Rm and ADD/SUB Rd, Rn, #imm3 (flags outside an IT block)."""
        subtract, immediate = bool(field(raw, 9, 9)), bool(field(raw, 10, 10))
        self.named(insn, "sub" if subtract else "add")
        a = self.read(state, insn, field(raw, 5, 3))
        b = word(field(raw, 8, 6)) if immediate else self.read(state, insn, field(raw, 8, 6))
        outcome = add_with_carry(a, ~b, True) if subtract else add_with_carry(a, b, False)
        return self.arithmetic_result(state, insn, field(raw, 2, 0), outcome, setflags)

    def load_store16(self, machine, state, insn, raw):
        """LDR/STR Rt, [Rn, #imm5 * 4] and LDR/STR Rt, [sp, #imm8 * 4] (words)."""
        load = bool(field(raw, 11, 11))
        self.named(insn, "ldr" if load else "str")
        if raw >> 12 == 0x6:
            rt, base, offset = field(raw, 2, 0), state.registers[NAMES[field(raw, 5, 3)]], \
                field(raw, 10, 6) * 4
        else:
            rt, base, offset = field(raw, 10, 8), state.registers["sp"], field(raw, 7, 0) * 4
        address = base + offset
        if load:
            state.registers[NAMES[rt]] = machine.load(state, address, 4, 4, self.where(insn))
        else:
            machine.store(state, address, state.registers[NAMES[rt]], 4, self.where(insn))
        return self.next(state, insn)

    def byte_load_store16(self, machine, state, insn, raw):
        """LDRB/STRB Rt, [Rn, #imm5] (T1): a byte, zero-extended by the load."""
        load = bool(field(raw, 11, 11))
        self.named(insn, "ldrb" if load else "strb")
        rt, base = field(raw, 2, 0), state.registers[NAMES[field(raw, 5, 3)]]
        address = base + field(raw, 10, 6)
        if load:
            state.registers[NAMES[rt]] = z3.ZeroExt(
                24, machine.load(state, address, 1, 1, self.where(insn)))
        else:
            machine.store(state, address, z3.Extract(7, 0, state.registers[NAMES[rt]]), 1,
                          self.where(insn))
        return self.next(state, insn)

    def byte_load_indexed16(self, machine, state, insn, raw):
        """LDRB Rt, [Rn, Rm] (T1, register offset): a byte, zero-extended (libgcc's
        __clzsi2 reads its table so)."""
        self.named(insn, "ldrb")
        address = self.read(state, insn, field(raw, 5, 3)) + self.read(state, insn,
                                                                       field(raw, 8, 6))
        state.registers[NAMES[field(raw, 2, 0)]] = z3.ZeroExt(
            24, machine.load(state, address, 1, 1, self.where(insn)))
        return self.next(state, insn)

    def address_of16(self, state, insn, raw):
        """ADR Rd, #imm8 * 4 (ADD Rd, pc, #imm8 * 4): Align(pc + 4, 4) plus it, no flags."""
        self.named(insn, "adr")
        address = literal_address(insn, field(raw, 7, 0))
        state.registers[NAMES[field(raw, 10, 8)]] = self.pc_value(insn, address)
        return self.next(state, insn)

    def data_processing16(self, state, insn, raw, setflags):
        opcode = field(raw, 9, 6)
        if opcode not in DP16_OPS:
            self.fail(insn, "MUL is not modelled")
        operation = DP16_OPS[opcode]
        rm, rdn = field(raw, 5, 3), field(raw, 2, 0)
        self.named(insn, operation)
        a, b = self.read(state, insn, rdn), self.read(state, insn, rm)
        carry = state.flags["c"]
        if operation in ("lsl", "lsr", "asr", "ror"):
            count = z3.ZeroExt(24, z3.Extract(7, 0, b))
            result, out = shift_c(operation, a, count, carry)
            return self.logical_result(state, insn, rdn, result, out, setflags)
        if operation == "rsb":  # RSBS Rd, Rn, #0 (NEGS): Rm is Rn, Rdn is Rd
            return self.arithmetic_result(state, insn, rdn,
                                          add_with_carry(~b, word(0), True), setflags)
        arithmetic = {"adc": lambda: add_with_carry(a, b, carry),
                      "sbc": lambda: add_with_carry(a, ~b, carry),
                      "cmp": lambda: add_with_carry(a, ~b, True),
                      "cmn": lambda: add_with_carry(a, b, False)}
        if operation in arithmetic:
            rd = None if operation in COMPARISONS else rdn
            return self.arithmetic_result(state, insn, rd, arithmetic[operation](),
                                          setflags or rd is None)
        logical = {"and": a & b, "eor": a ^ b, "tst": a & b, "orr": a | b, "bic": a & ~b,
                   "mvn": ~b}
        rd = None if operation == "tst" else rdn
        return self.logical_result(state, insn, rd, logical[operation], carry,
                                   setflags or rd is None)

    def special16(self, state, insn, raw, in_it):
        opcode = field(raw, 9, 8)
        rm = field(raw, 6, 3)
        rdn = field(raw, 7, 7) << 3 | field(raw, 2, 0)
        if opcode == 3:
            # BX Rm: only the return.
            self.named(insn, "bx")
            if field(raw, 7, 7) or field(raw, 2, 0) or rm != 14:
                self.fail(insn, "an indirect branch other than the return (bx lr)")
            self.last_in_block(state, insn, in_it)
            return self.returned(state, insn, state.registers["lr"])
        operation = ("add", "cmp", "mov")[opcode]
        self.named(insn, operation)
        if rdn == 15 and operation != "cmp":
            self.fail(insn, "a write of pc other than a return (an indirect branch)")
        if operation == "cmp":
            if rdn < 8 and rm < 8 or 15 in (rdn, rm):
                self.fail(insn, "CMP of two low registers or of pc (unpredictable)")
            result = add_with_carry(self.read(state, insn, rdn), ~self.read(state, insn, rm),
                                    True)
            return self.arithmetic_result(state, insn, None, result, True)
        value = self.read(state, insn, rm)
        if operation == "add":
            if rdn == 13 or rm == 13:
                self.fail(insn, "ADD with sp in the high-register form: not modelled")
            value = self.read(state, insn, rdn) + value
        state.registers[NAMES[rdn]] = z3.simplify(value)
        return self.next(state, insn)

    def push16(self, machine, state, insn, raw):
        self.named(insn, "push")
        listed = [k for k in range(8) if raw >> k & 1] + ([14] if field(raw, 8, 8) else [])
        if not listed:
            self.fail(insn, "an empty register list (unpredictable)")
        start = state.registers["sp"] - 4 * len(listed)
        # The frame in use is what lies at or above sp: sp moves down first.
        state.registers["sp"] = z3.simplify(start)
        for k, number in enumerate(listed):
            machine.store(state, start + 4 * k, state.registers[NAMES[number]], 4,
                          self.where(insn))
        return self.next(state, insn)

    def pop16(self, machine, state, insn, raw, in_it):
        self.named(insn, "pop")
        listed = [k for k in range(8) if raw >> k & 1] + ([15] if field(raw, 8, 8) else [])
        if not listed:
            self.fail(insn, "an empty register list (unpredictable)")
        start = state.registers["sp"]
        values = [machine.load(state, start + 4 * k, 4, 4, self.where(insn))
                  for k in range(len(listed))]
        state.registers["sp"] = z3.simplify(start + 4 * len(listed))
        for number, value in zip(listed, values):
            if number != 15:
                state.registers[NAMES[number]] = value
        if 15 in listed:
            # A popped pc is the return (it interworks, as BX does, from ARMv5T on).
            refusal = interworking_return(self.arch, self.arch_text, "load")
            if refusal:
                self.fail(insn, refusal)
            self.last_in_block(state, insn, in_it)
            return self.returned(state, insn, values[-1])
        return self.next(state, insn)

    def compare_and_branch(self, machine, state, insn, raw, in_it):
        nonzero = bool(field(raw, 11, 11))
        self.named(insn, "cbnz" if nonzero else "cbz")
        if in_it:
            self.fail(insn, "CBZ/CBNZ in an IT block (unpredictable)")
        value = state.registers[NAMES[field(raw, 2, 0)]]
        target = insn.address + 4 + (field(raw, 9, 9) << 6 | field(raw, 7, 3) << 1)
        test = value != 0 if nonzero else value == 0
        return self.branch(machine, state, insn, target, test)

    def branch(self, machine, state, insn, target, condition):
        successors = []
        for successor, taken in machine.fork(state, condition):
            successor.pc = target if taken else insn.address + insn.size
            successors.append(successor)
        return successors

    def if_then(self, machine, state, insn, raw, in_it):
        self.named(insn, "it")
        firstcond, mask = field(raw, 7, 4), field(raw, 3, 0)
        if in_it or firstcond == 0xF or (firstcond == 0xE and bin(mask).count("1") != 1):
            self.fail(insn, "an IT instruction that is unpredictable")
        state.registers["itstate"] = z3.BitVecVal(raw & 0xFF, 8)
        # The block's instructions, for capstone's text of them: 4 less the
        # place of the mask's lowest set bit (bit 3: one, bit 0: four).
        length = 4 - (mask & -mask).bit_length() + 1
        address = insn.address + 2
        for _ in range(length):
            self.it_start[address] = insn.address
            first = int.from_bytes(machine.fetch(address, 2), "little")
            address += 4 if first >> 11 in (0x1D, 0x1E, 0x1F) else 2
        return self.next(state, insn)

    # -- results --

    def logical_result(self, state, insn, rd, result, carry, setflags):
        result = z3.simplify(result)
        if setflags:
            state.flags.update(n=bit(result, 31), z=result == 0, c=carry)
        if rd is not None:
            self.write(state, insn, rd, result)
        return self.next(state, insn)

    def arithmetic_result(self, state, insn, rd, outcome, setflags):
        result, carry, overflow = outcome
        result = z3.simplify(result)
        if setflags:
            state.flags.update(n=bit(result, 31), z=result == 0, c=carry, v=overflow)
        if rd is not None:
            self.write(state, insn, rd, result)
        return self.next(state, insn)

    # ---- 32-bit encodings ----

    def execute32(self, machine, state, insn, raw, in_it):
        hw1 = raw >> 16
        if raw & 0xF800D000 == 0xF0008000 and field(raw, 25, 23) != 0x7:
            return self.conditional_branch32(machine, state, insn, raw, in_it)
        if raw & 0xFFF0F0F0 == 0xFAB0F080:
            return self.count_leading_zeros(state, insn, raw)
        if raw & 0xFA008000 == 0xF0000000:
            return self.data_processing32(state, insn, raw, "immediate")
        if raw & 0xFE000000 == 0xEA000000:
            return self.data_processing32(state, insn, raw, "register")
        if raw & 0xFA008000 == 0xF2000000:
            return self.plain_immediate(state, insn, raw)
        if raw & 0xFF80F0F0 == 0xFA00F000:
            return self.register_shift32(state, insn, raw)
        if hw1 & 0xFFF0 == 0xF850 and field(raw, 11, 11) or hw1 & 0xFFF0 == 0xF8D0:
            return self.load_word32(machine, state, insn, raw, in_it)
        if hw1 & 0xFE50 == 0xE850 and (field(raw, 24, 24) or field(raw, 21, 21)):
            return self.load_doubleword(machine, state, insn, raw)
        if hw1 & 0xFE50 == 0xE840 and (field(raw, 24, 24) or field(raw, 21, 21)):
            return self.store_doubleword(machine, state, insn, raw)
        if hw1 & 0xFFF0 == 0xF880:
            return self.store_byte32(machine, state, insn, raw)
        if hw1 == 0xE92D:
            return self.push32(machine, state, insn, raw)
        if hw1 == 0xE8BD:
            return self.pop32(machine, state, insn, raw, in_it)
        if is_call(raw):
            return self.branch_with_link(machine, state, insn, raw, in_it)
        if raw & 0xEC000E00 == 0xEC000A00:  # coprocessors 10 and 11
            return self.vfp(machine, state, insn, raw)
        self.fail(insn)

    def data_processing32(self, state, insn, raw, kind):
        opcode = field(raw, 24, 21)
        if opcode not in DP_OPS:
            self.fail(insn, f"data-processing op 0x{opcode:x} is not modelled")
        operation = DP_OPS[opcode]
        setflags = bool(field(raw, 20, 20))
        rn, rd = field(raw, 19, 16), field(raw, 11, 8)
        if rd == 15 and setflags and operation in DP_COMPARE:
            operation, rd = DP_COMPARE[operation], None
        elif rn == 15 and operation in DP_MOVE:
            operation, rn = DP_MOVE[operation], None
        self.named(insn, operation)
        carry = state.flags["c"]
        if kind == "immediate":
            expanded = thumb_expand_immediate(field(raw, 26, 26) << 11 | field(raw, 14, 12) << 8
                                              | field(raw, 7, 0), carry)
            if expanded is None:
                self.fail(insn, "an unpredictable modified immediate")
            b, shifter_carry = word(expanded[0]), expanded[1]
            if field(raw, 15, 15):
                self.fail(insn, "not a modified-immediate encoding")
        else:
            if field(raw, 15, 15):
                self.fail(insn, "not a shifted-register encoding")
            rm = field(raw, 3, 0)
            self.no_pc_sp(insn, rm)
            shift, amount = decode_immediate_shift(field(raw, 5, 4),
                                                   field(raw, 14, 12) << 2 | field(raw, 7, 6))
            b, shifter_carry = shift_c(shift, self.read(state, insn, rm), amount, carry)
        if rd is not None:
            self.no_pc_sp(insn, rd)
        if rn is not None:
            # pc as Rn is unpredictable here; sp as Rn is a form of its own
            # (ADD/SUB/CMP/CMN sp), not met.
            if rn in (13, 15):
                self.fail(insn, "sp or pc as Rn: not modelled")
        a = self.read(state, insn, rn) if rn is not None else None
        arithmetic = {
            "add": lambda: add_with_carry(a, b, False),
            "cmn": lambda: add_with_carry(a, b, False),
            "adc": lambda: add_with_carry(a, b, carry),
            "sbc": lambda: add_with_carry(a, ~b, carry),
            "sub": lambda: add_with_carry(a, ~b, True),
            "cmp": lambda: add_with_carry(a, ~b, True),
            "rsb": lambda: add_with_carry(~a, b, True),
        }
        if operation in arithmetic:
            return self.arithmetic_result(state, insn, rd, arithmetic[operation](), setflags)
        logical = {"and": lambda: a & b, "tst": lambda: a & b, "bic": lambda: a & ~b,
                   "orr": lambda: a | b, "orn": lambda: a | ~b, "eor": lambda: a ^ b,
                   "teq": lambda: a ^ b, "mov": lambda: b, "mvn": lambda: ~b}
        return self.logical_result(state, insn, rd, logical[operation](), shifter_carry,
                                   setflags)

    def conditional_branch32(self, machine, state, insn, raw, in_it):
        """B<cond>.W (T3): S:J2:J1:imm6:imm11:'0', sign-extended; not in an IT block."""
        self.named(insn, "b")
        if in_it:
            self.fail(insn, "a conditional branch in an IT block (unpredictable)")
        offset = (field(raw, 26, 26) << 20 | field(raw, 11, 11) << 19 | field(raw, 13, 13) << 18
                  | field(raw, 21, 16) << 12 | field(raw, 10, 0) << 1)
        target = insn.address + 4 + sign_extend(offset, 21)
        operands = insn.insn.operands
        if len(operands) != 1 or operands[0].imm & 0xFFFFFFFF != target:
            self.fail(insn, "capstone's branch target is not the encoding's")
        return self.branch(machine, state, insn, target,
                           self.condition(state, insn, field(raw, 25, 22)))

    def count_leading_zeros(self, state, insn, raw):
        """CLZ Rd, Rm (T1; Rm in both halfwords): 32 for zero, no flags."""
        self.named(insn, "clz")
        rd, rm = field(raw, 11, 8), field(raw, 3, 0)
        if field(raw, 19, 16) != rm:
            self.fail(insn, "CLZ whose two Rm fields differ (unpredictable)")
        self.no_pc_sp(insn, rd, rm)
        value = self.read(state, insn, rm)
        count = word(32)
        for k in range(32):  # the highest set bit decides: bit k gives 31 - k
            count = z3.If(bit(value, k), word(31 - k), count)
        self.write(state, insn, rd, count)
        return self.next(state, insn)

    def plain_immediate(self, state, insn, raw):
        op = field(raw, 24, 20)
        rn, rd = field(raw, 19, 16), field(raw, 11, 8)
        imm16 = (field(raw, 19, 16) << 12 | field(raw, 26, 26) << 11 | field(raw, 14, 12) << 8
                 | field(raw, 7, 0))
        if op == 0x04:  # MOVW: the low half, the high half zero
            self.named(insn, "movw")
            self.no_pc_sp(insn, rd)
            self.write(state, insn, rd, word(imm16))
            return self.next(state, insn)
        if op == 0x0C:  # MOVT: the high half, the low half kept
            self.named(insn, "movt")
            self.no_pc_sp(insn, rd)
            old = self.read(state, insn, rd)
            self.write(state, insn, rd, z3.Concat(z3.BitVecVal(imm16, 16), z3.Extract(15, 0, old)))
            return self.next(state, insn)
        if op == 0x1C and not field(raw, 26, 26) and not field(raw, 5, 5):  # UBFX
            self.named(insn, "ubfx")
            self.no_pc_sp(insn, rd, rn)
            lsb = field(raw, 14, 12) << 2 | field(raw, 7, 6)
            msb = lsb + field(raw, 4, 0)
            if msb > 31:
                self.fail(insn, "a bit field beyond bit 31 (unpredictable)")
            value = z3.ZeroExt(31 - msb + lsb, z3.Extract(msb, lsb, self.read(state, insn, rn)))
            self.write(state, insn, rd, value)
            return self.next(state, insn)
        self.fail(insn)

    def register_shift32(self, state, insn, raw):
        kind = SHIFT_KINDS[field(raw, 22, 21)]
        self.named(insn, kind)
        rn, rd, rm = field(raw, 19, 16), field(raw, 11, 8), field(raw, 3, 0)
        self.no_pc_sp(insn, rn, rd, rm)
        count = z3.ZeroExt(24, z3.Extract(7, 0, self.read(state, insn, rm)))
        result, carry = shift_c(kind, self.read(state, insn, rn), count, state.flags["c"])
        return self.logical_result(state, insn, rd, result, carry, bool(field(raw, 20, 20)))

    def load_word32(self, machine, state, insn, raw, in_it):
        """LDR Rt, [Rn, #imm12] (T3) or [Rn, #+-imm8] with P U W (T4)."""
        self.named(insn, "ldr")
        rn, rt = field(raw, 19, 16), field(raw, 15, 12)
        if rn == 15:
            self.fail(insn, "a 32-bit literal load is not modelled")
        if raw >> 16 & 0xFFF0 == 0xF8D0:
            p, u, w, offset = 1, 1, 0, field(raw, 11, 0)
        else:
            p, u, w = field(raw, 10, 10), field(raw, 9, 9), field(raw, 8, 8)
            offset = field(raw, 7, 0)
            if p and u and not w:
                self.fail(insn, "an unprivileged load (LDRT)")
            if not p and not w:
                self.fail(insn, "an undefined LDR encoding")
        base = self.read(state, insn, rn)
        offset_address = base + offset if u else base - offset
        address = offset_address if p else base
        if w and rn == rt:
            self.fail(insn, "a load with writeback to its own base (unpredictable)")
        if rt == 15:
            self.fail(insn, "a load of pc (an indirect branch): not modelled")
        if rt == 13:
            self.fail(insn, "a load of sp: not modelled")
        value = machine.load(state, address, 4, 4, self.where(insn))
        if w:
            state.registers[NAMES[rn]] = z3.simplify(offset_address)
        state.registers[NAMES[rt]] = value
        return self.next(state, insn)

    def load_doubleword(self, machine, state, insn, raw):
        """LDRD Rt, Rt2, [Rn, #+-imm8*4] with P U W (T1): two words, Rt the lower."""
        self.named(insn, "ldrd")
        p, u, w = field(raw, 24, 24), field(raw, 23, 23), field(raw, 21, 21)
        rn, rt, rt2 = field(raw, 19, 16), field(raw, 15, 12), field(raw, 11, 8)
        if rn == 15:
            self.fail(insn, "a literal LDRD is not modelled")
        self.no_pc_sp(insn, rt, rt2)
        if rt == rt2:
            self.fail(insn, "LDRD of one register twice (unpredictable)")
        if w and rn in (rt, rt2):
            self.fail(insn, "LDRD with writeback to a loaded register (unpredictable)")
        base = self.read(state, insn, rn)
        offset = field(raw, 7, 0) << 2
        offset_address = base + offset if u else base - offset
        address = offset_address if p else base
        low = machine.load(state, address, 4, 4, self.where(insn))
        high = machine.load(state, address + 4, 4, 4, self.where(insn))
        if w:
            state.registers[NAMES[rn]] = z3.simplify(offset_address)
        state.registers[NAMES[rt]], state.registers[NAMES[rt2]] = low, high
        return self.next(state, insn)

    def store_doubleword(self, machine, state, insn, raw):
        """STRD Rt, Rt2, [Rn, #+-imm8*4] with P U W (T1): Rt at the lower word."""
        self.named(insn, "strd")
        p, u, w = field(raw, 24, 24), field(raw, 23, 23), field(raw, 21, 21)
        rn, rt, rt2 = field(raw, 19, 16), field(raw, 15, 12), field(raw, 11, 8)
        if rn == 15:
            self.fail(insn, "STRD with pc as its base (unpredictable)")
        self.no_pc_sp(insn, rt, rt2)
        if w and rn in (rt, rt2):
            self.fail(insn, "STRD with writeback to a stored register (unpredictable)")
        base = self.read(state, insn, rn)
        offset = field(raw, 7, 0) << 2
        offset_address = base + offset if u else base - offset
        address = offset_address if p else base
        machine.store(state, address, self.read(state, insn, rt), 4, self.where(insn))
        machine.store(state, address + 4, self.read(state, insn, rt2), 4, self.where(insn))
        if w:
            state.registers[NAMES[rn]] = z3.simplify(offset_address)
        return self.next(state, insn)

    def store_byte32(self, machine, state, insn, raw):
        """STRB.W Rt, [Rn, #imm12] (T2): Rt's low byte."""
        self.named(insn, "strb")
        rn, rt = field(raw, 19, 16), field(raw, 15, 12)
        if rn == 15:
            self.fail(insn, "STRB with pc as its base (undefined)")
        self.no_pc_sp(insn, rt)
        address = self.read(state, insn, rn) + field(raw, 11, 0)
        machine.store(state, address, z3.Extract(7, 0, self.read(state, insn, rt)), 1,
                      self.where(insn))
        return self.next(state, insn)

    def push32(self, machine, state, insn, raw):
        """PUSH.W {list} (STMDB sp!, T2): the lowest register at the lowest address."""
        self.named(insn, "push")
        if field(raw, 15, 15) or field(raw, 13, 13):
            self.fail(insn, "PUSH.W of pc or sp (unpredictable)")
        listed = [k for k in range(15) if raw >> k & 1]
        if len(listed) < 2:
            self.fail(insn, "PUSH.W of fewer than two registers (unpredictable)")
        start = state.registers["sp"] - 4 * len(listed)
        state.registers["sp"] = z3.simplify(start)
        for k, number in enumerate(listed):
            machine.store(state, start + 4 * k, state.registers[NAMES[number]], 4,
                          self.where(insn))
        return self.next(state, insn)

    def pop32(self, machine, state, insn, raw, in_it):
        """POP.W {list} (LDMIA sp!, T2): a popped pc is the return."""
        self.named(insn, "pop")
        if field(raw, 15, 15) and field(raw, 14, 14) or field(raw, 13, 13):
            self.fail(insn, "POP.W of pc and lr, or of sp (unpredictable)")
        listed = [k for k in range(16) if raw >> k & 1]
        if len(listed) < 2:
            self.fail(insn, "POP.W of fewer than two registers (unpredictable)")
        start = state.registers["sp"]
        values = [machine.load(state, start + 4 * k, 4, 4, self.where(insn))
                  for k in range(len(listed))]
        state.registers["sp"] = z3.simplify(start + 4 * len(listed))
        for number, value in zip(listed, values):
            if number != 15:
                state.registers[NAMES[number]] = value
        if 15 in listed:
            refusal = interworking_return(self.arch, self.arch_text, "load")
            if refusal:
                self.fail(insn, refusal)
            self.last_in_block(state, insn, in_it)
            return self.returned(state, insn, values[-1])
        return self.next(state, insn)

    def branch_with_link(self, machine, state, insn, raw, in_it):
        """BL to a function of the file itself, which is Thumb code: entered (the
        core's Frame), lr the return address with bit 0 set (a Thumb caller), the
        return checked to come back to it."""
        callee, exchange, where = called_routine(self, machine, state, insn, raw, in_it)
        if exchange:
            self.fail(insn, "BLX (immediate) switches to ARM state: not modelled")
        if machine.is_routine(callee):
            self.fail(insn, f"a call of {callee.names[0]}: the hard-float code calls no "
                      "support routine, not modelled")
        pushed = z3.simplify(machine.runtime(insn.address + 4) | 1)
        state.registers["lr"] = pushed
        return [machine.enter(state, callee, insn.address + 4, pushed, where, thumb=True)]

    # ---- VFP ----

    def double_register(self, insn, high_bit, low_bits):
        number = high_bit << 4 | low_bits
        if number > 15:
            self.fail(insn, f"d{number}: VFPv3-D16 has d0-d15 only")
        return f"d{number}"

    def vfp(self, machine, state, insn, raw):
        r = state.registers
        if raw & 0xFFE00FD0 == 0xEC400B10:
            # VMOV Rt, Rt2, Dm (op = 1) or Dm, Rt, Rt2 (op = 0).
            self.named(insn, "vmov")
            rt2, rt = field(raw, 19, 16), field(raw, 15, 12)
            dm = self.double_register(insn, field(raw, 5, 5), field(raw, 3, 0))
            self.no_pc_sp(insn, rt, rt2)
            if field(raw, 20, 20):
                if rt == rt2:
                    self.fail(insn, "VMOV to one register twice (unpredictable)")
                self.write(state, insn, rt, z3.Extract(31, 0, r[dm]))
                self.write(state, insn, rt2, z3.Extract(63, 32, r[dm]))
            else:
                r[dm] = z3.simplify(z3.Concat(self.read(state, insn, rt2),
                                              self.read(state, insn, rt)))
            return self.next(state, insn)
        if raw & 0xFFE00F7F == 0xEE000A10:
            # VMOV Rt, Sn (op = 1) or Sn, Rt (op = 0).
            self.named(insn, "vmov")
            rt = field(raw, 15, 12)
            single = field(raw, 19, 16) << 1 | field(raw, 7, 7)
            self.no_pc_sp(insn, rt)
            if field(raw, 20, 20):
                self.write(state, insn, rt, single_register(state, single))
            else:
                set_single_register(state, single, self.read(state, insn, rt))
            return self.next(state, insn)
        if raw & 0xFFBF0FD0 == 0xEEB00A40:
            # VMOV.F32 Sd, Sm: a copy of 32 bits, no exception, no NaN quieted.
            # Sd is Vd:D, Sm Vm:M (the extra bit the low one, unlike a Dd's).
            self.named(insn, "vmov")
            sd = field(raw, 15, 12) << 1 | field(raw, 22, 22)
            sm = field(raw, 3, 0) << 1 | field(raw, 5, 5)
            set_single_register(state, sd, single_register(state, sm))
            return self.next(state, insn)
        if raw & 0xFF200F00 == 0xED000B00:
            # VLDR (L, bit 20, set) / VSTR Dd, [Rn, #+-imm8 * 4].
            load = bool(field(raw, 20, 20))
            self.named(insn, "vldr" if load else "vstr")
            rn = field(raw, 19, 16)
            dd = self.double_register(insn, field(raw, 22, 22), field(raw, 15, 12))
            offset = field(raw, 7, 0) * 4
            if rn == 15:
                if not load:
                    self.fail(insn, "VSTR with pc as its base (unpredictable in T32)")
                base = self.pc_value(insn, (insn.address + 4) // 4 * 4)
            else:
                base = self.read(state, insn, rn)
            address = base + offset if field(raw, 23, 23) else base - offset
            if load:
                r[dd] = machine.load(state, address, 8, 4, self.where(insn))
            else:
                # Little-endian: the low word of Dd at the lower address.
                machine.store(state, address, r[dd], 4, self.where(insn))
            return self.next(state, insn)
        if raw & 0xFFBF0FD0 == 0xEEB00B40:
            # VMOV.F64 Dd, Dm: a copy, no exception, no NaN quieted.
            self.named(insn, "vmov")
            dd = self.double_register(insn, field(raw, 22, 22), field(raw, 15, 12))
            dm = self.double_register(insn, field(raw, 5, 5), field(raw, 3, 0))
            r[dd] = r[dm]
            return self.next(state, insn)
        if raw & 0xFFB00F10 == 0xEE300B00:
            # VADD.F64 (bit 6 clear) / VSUB.F64 (bit 6 set) Dd, Dn, Dm.
            kind = "sub" if field(raw, 6, 6) else "add"
            self.named(insn, "v" + kind)
            dd = self.double_register(insn, field(raw, 22, 22), field(raw, 15, 12))
            dn = self.double_register(insn, field(raw, 7, 7), field(raw, 19, 16))
            dm = self.double_register(insn, field(raw, 5, 5), field(raw, 3, 0))
            return self.float_arithmetic(machine, state, insn, kind, dd, dn, dm)
        self.fail(insn, "a VFP instruction that is not modelled")

    def float_arithmetic(self, machine, state, insn, kind, dd, dn, dm):
        r = state.registers
        where = self.where(insn)
        control = z3.simplify(r["fpscr_control"] & FPSCR_CONTROL_BELOW)
        rmode = z3.simplify(z3.LShR(control, FPSCR_RMODE_SHIFT) & 3)
        rest = z3.simplify(control & (FPSCR_CONTROL_BELOW & ~(3 << FPSCR_RMODE_SHIFT)))
        if not (z3.is_bv_value(rest) and rest.as_long() == 0 and z3.is_bv_value(rmode)):
            raise NotModelled(where, "FPSCR's bits 26..0 are not provably zero but a constant "
                              "RMode (no flush to zero, default NaN, short vectors or trap): "
                              "that is not modelled")
        rounding = ROUNDING_OF_RMODE[rmode.as_long()]
        if not z3.eq(z3.simplify(rounding), z3.simplify(machine.rounding)):
            raise NotModelled(where, "FPSCR's RMode is not the direction of the proof")
        a, b = r[dn], r[dm]
        raised = vfp_exceptions(kind, a, b, rounding)
        r[dd] = machine.float_operation(state, kind, a, b, where)
        r["fpscr_flags"] = z3.simplify(r["fpscr_flags"] | raised)
        return self.next(state, insn)


def literal_address(insn, imm8):
    """Align(pc, 4) + imm8 * 4, pc being the instruction's address + 4: the 16-bit
    LDR (literal) and ADR."""
    return (insn.address + 4) // 4 * 4 + imm8 * 4


def single_register(state, number):
    """Sn, the low (even n) or high (odd n) half of D(n/2)."""
    half = number & 1
    return z3.simplify(z3.Extract(32 * half + 31, 32 * half, state.registers[f"d{number >> 1}"]))


def set_single_register(state, number, value):
    """Sn := value, the other half of D(n/2) kept."""
    double = f"d{number >> 1}"
    other = z3.Extract(63, 32, state.registers[double]) if number & 1 == 0 else \
        z3.Extract(31, 0, state.registers[double])
    high, low = (other, value) if number & 1 == 0 else (value, other)
    state.registers[double] = z3.simplify(z3.Concat(high, low))


def rmode_of(rounding):
    """FPSCR's RMode value of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_RMODE, "RMode")


Model = ArmT32
