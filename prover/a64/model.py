# SPDX-License-Identifier: MIT
"""64-bit ARM (A64) code under AAPCS64 (Debian arm64), for symbolic_machine.

Decoding is the encoding's own: each instruction word is classified by the
fixed bits of its encoding group (the ARM ARM's decode tables) and its
fields are read from the word, and the semantics follow the ARM ARM's
pseudocode for that encoding.  capstone (CS_ARCH_ARM64) gives the text that
names an instruction in every error, and its mnemonic must be one of the
names of the decoded operation (the operation itself or one of its aliases,
such as `lsr` and `ubfx` for UBFM, `cmp` for SUBS, `cneg` for CSNEG), so
that capstone's reading and the model's cannot silently differ.  The
subset, each in its 32-bit (W) and 64-bit (X) form where it has both:

- move wide: MOVZ MOVN MOVK;
- add and subtract with an immediate (optionally shifted by 12) and with a
  shifted register (LSL LSR ASR), flag-setting or not; Rn and Rd are the
  stack pointer where the encoding makes register 31 so (the immediate
  forms that set no flags), the zero register elsewhere;
- logical with an immediate (the bitmask immediates of DecodeBitMasks) and
  with a shifted register (LSL LSR ASR ROR, the N bit inverting the
  operand): AND BIC ORR ORN EOR EON ANDS BICS;
- bitfield moves SBFM BFM UBFM (with their aliases LSL LSR ASR UBFX UBFIZ
  SBFX SXTW ...);
- shifts by a register LSLV LSRV ASRV RORV (the count modulo the width);
- conditional selects CSEL CSINC CSINV CSNEG under all sixteen conditions;
- ADR, ADRP (the page of the instruction's own address);
- loads and stores LDR STR LDUR STUR of a W, X or D register (and LDRB
  LDRH STRB STRH with their unscaled forms, of a W register's low bits) with an
  unsigned scaled immediate offset, a signed unscaled one, pre- or
  post-indexed, or a register offset (LSL by 0 or the size's log, UXTW SXTW
  SXTX); pairs LDP STP LDNP STNP of W, X or D registers, signed offset, pre-
  or post-indexed.  A store writes the frame only (symbolic_machine);
- B, B.cond, CBZ, CBNZ, TBZ, TBNZ, RET (to any X register), NOP; BL of a
  function of the file itself, entered through the core
  (symbolic_machine.Machine.enter), whose RET returns to the caller;
- MSR and MRS of FPCR and FPSR (an FADD or FSUB after a write of FPCR
  meets the checks of its bits below);
- FMOV between an X and a D register and between D registers; FADD and
  FSUB of D registers.

Anything else (a store outside the frame, a sign-extending load, a
call of another file's routine, BLR, BR, another FP or SIMD
instruction, another system instruction or register, an FP operation on
other than doubles, an unallocated or reserved encoding) raises
symbolic_machine.NotModelled naming the address, the bytes and the
instruction.

The rules that are easy to get wrong: a write of a W register clears bits
63..32 of the X register; register 31 is the zero register or the stack
pointer by the encoding; a write of a D register (FMOV, FADD, FSUB, LDR)
clears bits 127..64 of the vector register; a pre-indexed access is at the
base plus the offset, a post-indexed one at the base; a shift by a register uses the
count modulo 32 or 64; NZCV of a subtraction has C set for no borrow.

The state: x0-x30 and sp (64 bits); each vector register v0-v31 as two
64-bit halves, "dN" (bits 63..0, the D register) and "vN_high" (bits
127..64), so that the convention's claim can name the halves it covers;
NZCV as four Bools; FPCR and FPSR (32 bits each).

FADD and FSUB are IEEE binary64 addition and subtraction rounded by
FPCR.RMode (bits 23..22: 0 to nearest, 1 toward +inf, 2 toward -inf, 3
toward zero); a NaN result is any NaN encoding (the payload, which FPCR.DN
decides, is not part of what is proved).  Their exceptions are ORed into
FPSR's cumulative flags: IOC (bit 0) for a signalling NaN operand or
infinities that cancel, OFC (bit 2) for a finite sum beyond the largest
double, IXC (bit 4) for an inexact result, overflow included; DZC (bit 1)
never for an addition; UFC (bit 3) never, since with FPCR.FZ = 0 an untrapped
underflow needs a tiny inexact result and a tiny sum of two doubles is exact
(both are multiples of 2^-1074, and so is the sum); IDC (bit 7) never, since
it marks an input flushed to zero and FZ = 0 flushes nothing.

The convention (AAPCS64): x arrives in d0 (the low 64 bits of v0), the
result returns in x0; x19-x29, sp and d8-d15 (the low halves of v8-v15)
are callee-saved; sp is 16-byte aligned at the entry; x30 holds the return
address; there is no red zone below sp; FPCR is callee-saved, FPSR's
cumulative flags are status, which the function may raise.

Assumptions, stated where they are used:

- FPCR at the entry has RMode the proof's direction and FZ (bit 24), the
  trap enables IOE DZE OFE UFE IXE IDE (bits 12..8, 15) and AH FIZ NEP
  (bits 2..0) all zero: the Linux default, which fesetround changes only in
  RMode.  DN (bit 25), AHP (bit 26), FZ16 (bit 19) and the AArch32 Len and
  Stride (bits 18..16, 21..20) are the caller's, unknown (they do not change
  a double sum beyond a NaN's payload).  An FADD or FSUB under an FPCR whose
  bits are not provably so stops the model with an error;
- MSR FPCR keeps AHP, DN, FZ and RMode as written; whether it keeps Len,
  Stride, FZ16, the trap enables and AH FIZ NEP is the implementation's
  choice (each such bit is the written one or zero, unknown to the model
  but the same for every MSR, and kept where the caller's FPCR has it set),
  and the other bits read as zero.  MSR FPSR keeps the cumulative flags and
  QC, and the AArch32 N Z C V (bits 31..28) by the implementation's choice,
  alike;
- memory accesses are claimed aligned to their size, although Linux lets
  user code make unaligned ordinary loads: the claim is the stronger one;
  sp as a load's base is claimed 16-byte aligned (SCTLR_EL1.SA0, which
  Linux sets, faults otherwise);
- x18 (the platform register, a temporary on Linux) is not claimed.
"""

import capstone
import z3

from prover.core import binary64_exceptions, rounding_fields
from prover.core.symbolic_machine import Access, NotModelled, decode_word, instruction_text

X_REGISTERS = tuple(f"x{k}" for k in range(31))
D_REGISTERS = tuple(f"d{k}" for k in range(32))
HIGH_HALVES = tuple(f"v{k}_high" for k in range(32))
FLAGS = ("n", "z", "c", "v")

# FPCR: the rounding field and the bits the model needs to be zero.
FPCR_RMODE_SHIFT = 22
FPCR_RMODE = 0x00C00000
# FZ, the trap enables IOE DZE OFE UFE IXE IDE, and AH FIZ NEP.
FPCR_MUST_BE_ZERO = 0x01000000 | 0x00009F00 | 0x00000007
# DN, AHP, FZ16, and the AArch32 Len and Stride (no function in AArch64):
# the caller's.
FPCR_CALLERS = 0x06000000 | 0x00080000 | 0x00370000
# What MSR writes: AHP, DN, FZ and RMode are there in every implementation;
# Len, Stride, FZ16, the trap enables and AH FIZ NEP are kept or read as zero
# by the implementation's choice (Unicorn keeps Len and Stride only); the
# other bits are RES0.
FPCR_ALWAYS_KEPT = 0x07C00000
FPCR_OPTIONAL = 0x00370000 | 0x00080000 | 0x00009F00 | 0x00000007
# FPSR: the cumulative flags and QC are always kept, the AArch32 N Z C V
# (bits 31..28) where the implementation has AArch32.
FPSR_ALWAYS_KEPT = 0x0800009F
FPSR_OPTIONAL = 0xF0000000
RMODE = {"to-nearest": 0, "upward": 1, "downward": 2, "toward-zero": 3}
ROUNDING_OF_RMODE = {0: z3.RNE(), 1: z3.RTP(), 2: z3.RTN(), 3: z3.RTZ()}

# FPSR's cumulative exception flags.
FPSR_IOC = 0x01
FPSR_DZC = 0x02
FPSR_OFC = 0x04
FPSR_UFC = 0x08
FPSR_IXC = 0x10
FPSR_IDC = 0x80


CONDITIONS = ("eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt",
              "le", "al", "nv")


def field(raw, high, low):
    return (raw >> low) & ((1 << (high - low + 1)) - 1)


def sign_extend(value, bits):
    return value - (1 << bits) if value >> (bits - 1) & 1 else value


def ones(n):
    return (1 << n) - 1


def rotate_right_int(value, amount, width):
    amount %= width
    return ((value >> amount) | (value << (width - amount))) & ones(width)


def replicate(element, esize, width):
    result = 0
    for position in range(0, width, esize):
        result |= element << position
    return result


def decode_bit_masks(n, imms, immr, immediate, width):
    """The ARM ARM's DecodeBitMasks: (wmask, tmask), or None when undefined."""
    combined = n << 6 | (~imms & 0x3F)
    if combined == 0:
        return None
    length = combined.bit_length() - 1
    if length < 1:
        return None
    esize = 1 << length
    if esize > width:
        return None
    levels = ones(length)
    if immediate and (imms & levels) == levels:
        return None
    s, r = imms & levels, immr & levels
    d = (s - r) & levels
    welem = ones(s + 1)
    telem = ones(d + 1)
    wmask = replicate(rotate_right_int(welem, r, esize), esize, width)
    tmask = replicate(telem, esize, width)
    return wmask, tmask



def add_with_carry(a, b, carry_in):
    """The ARM ARM's AddWithCarry: (result, n, z, c, v), any width."""
    width = a.size()
    wide = z3.ZeroExt(1, a) + z3.ZeroExt(1, b) + z3.If(carry_in, z3.BitVecVal(1, width + 1),
                                                        z3.BitVecVal(0, width + 1))
    result = z3.Extract(width - 1, 0, wide)
    carry = z3.Extract(width, width, wide) == 1
    sign = lambda t: z3.Extract(width - 1, width - 1, t) == 1  # noqa: E731
    overflow = z3.And(sign(a) == sign(b), sign(result) != sign(a))
    return result, sign(result), result == 0, carry, overflow


def condition_holds(cond, flags):
    """The ARM ARM's ConditionHolds on N Z C V."""
    n, z, c, v = (flags[f] for f in FLAGS)
    base = {0: z, 1: c, 2: n, 3: v, 4: z3.And(c, z3.Not(z)), 5: n == v,
            6: z3.And(n == v, z3.Not(z)), 7: z3.BoolVal(True)}[cond >> 1]
    if cond & 1 and cond != 0xF:
        return z3.Not(base)
    return base


def rmode_of(rounding):
    """FPCR.RMode of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_RMODE, "FPCR.RMode")


def fp_rounding(fpcr, where):
    """The direction of FPCR.RMode, after checking the bits the model assumes zero."""
    fixed = z3.simplify(fpcr & FPCR_MUST_BE_ZERO)
    if not (z3.is_bv_value(fixed) and fixed.as_long() == 0):
        raise NotModelled(where, "FPCR's FZ, trap enables, AH, FIZ, NEP, Len and Stride "
                          "are not provably zero: that is not modelled")
    return rounding_fields.mode_of(z3.Extract(23, 22, fpcr), ROUNDING_OF_RMODE)


def fp_exceptions(kind, a_bits, b_bits, rounding):
    """FPSR's cumulative flags (a 32-bit term) that an FADD/FSUB raises, FZ = 0 and
    every trap disabled (see the module docstring)."""
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    return binary64_exceptions.flag_bits(32, (raised.invalid, FPSR_IOC),
                                         (raised.overflow, FPSR_OFC), (raised.inexact, FPSR_IXC))


# The system registers that MSR and MRS may name, by o0:op1:CRn:CRm:op2
# (op0 = 3, op1 = 3, CRn = 4, CRm = 4).
SYSTEM_REGISTERS = {0b1_011_0100_0100_000: "fpcr", 0b1_011_0100_0100_001: "fpsr"}

# The names capstone may give each decoded operation: the operation and its
# aliases.
ALIASES = {
    "MOVZ": {"movz", "mov"}, "MOVN": {"movn", "mov"}, "MOVK": {"movk"},
    "ADD": {"add", "mov"}, "ADDS": {"adds", "cmn"}, "SUB": {"sub", "neg"},
    "SUBS": {"subs", "cmp", "negs"},
    "AND": {"and"}, "ORR": {"orr", "mov"}, "EOR": {"eor"}, "ANDS": {"ands", "tst"},
    "BIC": {"bic"}, "ORN": {"orn", "mvn"}, "EON": {"eon"}, "BICS": {"bics"},
    "SBFM": {"sbfm", "asr", "sbfx", "sbfiz", "sxtb", "sxth", "sxtw"},
    "BFM": {"bfm", "bfi", "bfxil", "bfc"},
    "UBFM": {"ubfm", "lsl", "lsr", "ubfx", "ubfiz", "uxtb", "uxth"},
    "LSLV": {"lsl", "lslv"}, "LSRV": {"lsr", "lsrv"}, "ASRV": {"asr", "asrv"},
    "RORV": {"ror", "rorv"},
    "CSEL": {"csel"}, "CSINC": {"csinc", "cinc", "cset"}, "CSINV": {"csinv", "cinv", "csetm"},
    "CSNEG": {"csneg", "cneg"},
    "ADR": {"adr"}, "ADRP": {"adrp"}, "LDR": {"ldr"}, "STR": {"str"}, "LDUR": {"ldur"},
    "STUR": {"stur"}, "LDP": {"ldp"}, "STP": {"stp"}, "LDNP": {"ldnp"}, "STNP": {"stnp"},
    **{f"{op}{width}": {f"{op.lower()}{width.lower()}"}
       for op in ("LDR", "STR", "LDUR", "STUR") for width in "BH"},
    "BL": {"bl"},
    "B": {"b"}, "B.cond": {f"b.{c}" for c in CONDITIONS} | {"b.cs", "b.cc"},
    "CBZ": {"cbz"}, "CBNZ": {"cbnz"}, "TBZ": {"tbz"}, "TBNZ": {"tbnz"},
    "RET": {"ret"}, "NOP": {"nop"}, "MSR": {"msr"}, "MRS": {"mrs"},
    "FMOV": {"fmov"}, "FADD": {"fadd"}, "FSUB": {"fsub"},
}


class A64:
    name = "arm64 A64"
    registers = X_REGISTERS + ("sp",) + D_REGISTERS + HIGH_HALVES + ("fpcr", "fpsr")
    register_bits = {"fpcr": 32, "fpsr": 32}
    pointer_bits = 64
    flags = FLAGS
    stack_pointer = "sp"
    stack_alignment = (16, 0)  # AAPCS64: sp is 16-byte aligned at a public interface
    incoming_bytes = 0  # nothing of the caller's is passed on the stack
    red_zone = 0  # AAPCS64 has none: below sp a signal handler may write
    callee_saved = tuple(f"x{k}" for k in range(19, 30)) + tuple(f"d{k}" for k in range(8, 16))
    preserved_state = ("fpcr",)
    sp_at_return = 0

    def __init__(self):
        self.cs = capstone.Cs(capstone.CS_ARCH_ARM64, capstone.CS_MODE_ARM)
        self.cs.detail = True  # the registers and groups, for the check's keys
        self.decoded = {}
        self.implementation = {}  # Machine -> {"fpcr", "fpsr": the optional bits kept}

    # ---- The convention ----

    def entry(self, machine, state):
        r = state.registers
        r["d0"] = machine.argument
        # The caller's FPCR in the proof's direction: RMode set, the bits the
        # model needs zero cleared, DN, AHP and FZ16 the caller's.
        r["fpcr"] = z3.simplify((r["fpcr"] & FPCR_CALLERS)
                                | (rmode_of(machine.rounding) << FPCR_RMODE_SHIFT))
        # Which optional FPCR and FPSR bits the implementation keeps: unknown,
        # one choice for the whole run, and it keeps every one the caller has set.
        kept = {name: machine.fresh(f"{name}_bits_kept", 32) for name in ("fpcr", "fpsr")}
        self.implementation[machine] = kept
        machine.assume(r["fpcr"] & FPCR_OPTIONAL & ~kept["fpcr"] == 0)
        machine.assume(r["fpsr"] & FPSR_OPTIONAL & ~kept["fpsr"] == 0)

    def return_address(self, machine):
        return machine.initial.registers["x30"]

    def result(self, state):
        return state.registers["x0"]

    def status_flags_claim(self, initial, final, inexact):
        """FPSR at a return: the caller's, with IXC added exactly when `inexact`
        (the contract's inexact for x) holds; nothing else raised or cleared."""
        raised = z3.If(inexact, z3.BitVecVal(FPSR_IXC, 32), z3.BitVecVal(0, 32))
        return final.registers["fpsr"] == initial.registers["fpsr"] | raised

    # ---- Decoding ----

    def decode(self, machine, address):
        if address not in self.decoded:
            self.decoded[address] = decode_word(self.cs, machine, address, "an A64 instruction")
        return self.decoded[address]

    def step(self, machine, state):
        insn = self.decode(machine, state.pc)
        return Execution(machine, state, insn).run()


Model = A64


class Execution:
    """One instruction on one state: the ARM ARM's decode and execute."""

    def __init__(self, machine, state, insn):
        self.machine, self.state, self.insn = machine, state, insn
        self.raw = int.from_bytes(insn.bytes, "little")
        self.where = instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)

    def fail(self, message="not modelled"):
        raise NotModelled(self.where, message)

    def named(self, operation):
        """capstone's mnemonic must name the operation the encoding is."""
        if self.insn.mnemonic not in ALIASES[operation]:
            self.fail(f"capstone reads {self.insn.mnemonic}, the encoding is {operation}")

    # -- registers --

    def x(self, number, wide, stack=False):
        """X[n] (or W[n]), register 31 the stack pointer or the zero register."""
        bits = 64 if wide else 32
        if number == 31:
            if not stack:
                return z3.BitVecVal(0, bits)
            value = self.state.registers["sp"]
        else:
            value = self.state.registers[f"x{number}"]
        return value if wide else z3.Extract(31, 0, value)

    def set_x(self, number, value, stack=False):
        """A W write clears bits 63..32; register 31 is sp or discards the value."""
        if value.size() == 32:
            value = z3.ZeroExt(32, value)
        value = z3.simplify(value)
        if number == 31:
            if stack:
                self.state.registers["sp"] = value
            return
        self.state.registers[f"x{number}"] = value

    def set_d(self, number, value):
        """A D write: bits 127..64 of the vector register are cleared."""
        self.state.registers[f"d{number}"] = z3.simplify(value)
        self.state.registers[f"v{number}_high"] = z3.BitVecVal(0, 64)

    def set_flags(self, n, z, c, v):
        self.state.flags.update(n=z3.simplify(n), z=z3.simplify(z), c=z3.simplify(c),
                                v=z3.simplify(v))

    def next(self):
        self.state.pc = self.insn.address + 4
        return [self.state]

    # -- dispatch by encoding group --

    def run(self):
        raw = self.raw
        group = field(raw, 28, 25)
        if group in (0b1000, 0b1001):
            return self.immediate_group()
        if group in (0b1010, 0b1011):
            return self.branch_group()
        if group & 0b0101 == 0b0100:
            return self.load_store_group()
        if group & 0b0111 == 0b0101:
            return self.register_group()
        if group & 0b0111 == 0b0111:
            return self.float_group()
        self.fail("an encoding group that is not modelled")

    # ---- Data processing, immediate ----

    def immediate_group(self):
        raw = self.raw
        op = field(raw, 25, 23)
        if op in (0b000, 0b001):
            return self.pc_relative()
        if op == 0b010:
            return self.add_sub_immediate()
        if op == 0b100:
            return self.logical_immediate()
        if op == 0b101:
            return self.move_wide()
        if op == 0b110:
            return self.bitfield()
        self.fail("a data-processing immediate encoding that is not modelled")

    def pc_relative(self):
        raw = self.raw
        page = field(raw, 31, 31)
        immediate = sign_extend(field(raw, 23, 5) << 2 | field(raw, 30, 29), 21)
        if page:
            # The page of where the instruction runs: the load base is a
            # multiple of a page, so it is the base plus the file's page.
            self.named("ADRP")
            value = (self.insn.address & ~0xFFF) + (immediate << 12)
        else:
            self.named("ADR")
            value = self.insn.address + immediate
        self.set_x(field(raw, 4, 0),
                   self.machine.relative(value % (1 << 64), self.insn.address, 4))
        return self.next()

    def add_sub_immediate(self):
        raw = self.raw
        wide, subtract, flags = field(raw, 31, 31), field(raw, 30, 30), field(raw, 29, 29)
        shift = field(raw, 22, 22)
        immediate = field(raw, 21, 10) << (12 if shift else 0)
        self.named(("SUB" if subtract else "ADD") + ("S" if flags else ""))
        bits = 64 if wide else 32
        a = self.x(field(raw, 9, 5), wide, stack=True)
        b = z3.BitVecVal(immediate, bits)
        if subtract:
            result, n, z, c, v = add_with_carry(a, ~b, z3.BoolVal(True))
        else:
            result, n, z, c, v = add_with_carry(a, b, z3.BoolVal(False))
        if flags:
            self.set_flags(n, z, c, v)
        # Rd 31 is sp for the forms that set no flags, the zero register else.
        self.set_x(field(raw, 4, 0), result, stack=not flags)
        return self.next()

    def logical_immediate(self):
        raw = self.raw
        wide, opc, n = field(raw, 31, 31), field(raw, 30, 29), field(raw, 22, 22)
        if not wide and n:
            self.fail("a 32-bit logical immediate with N set (unallocated)")
        bits = 64 if wide else 32
        masks = decode_bit_masks(n, field(raw, 15, 10), field(raw, 21, 16), True, bits)
        if masks is None:
            self.fail("a reserved bitmask immediate")
        operation = ("AND", "ORR", "EOR", "ANDS")[opc]
        self.named(operation)
        a = self.x(field(raw, 9, 5), wide)
        b = z3.BitVecVal(masks[0], bits)
        result = {"AND": a & b, "ORR": a | b, "EOR": a ^ b, "ANDS": a & b}[operation]
        if operation == "ANDS":
            self.logical_flags(result)
        # Rd 31 is sp for AND, ORR, EOR; the zero register for ANDS.
        self.set_x(field(raw, 4, 0), result, stack=operation != "ANDS")
        return self.next()

    def logical_flags(self, result):
        width = result.size()
        self.set_flags(z3.Extract(width - 1, width - 1, result) == 1, result == 0,
                       z3.BoolVal(False), z3.BoolVal(False))

    def move_wide(self):
        raw = self.raw
        wide, opc, hw = field(raw, 31, 31), field(raw, 30, 29), field(raw, 22, 21)
        if opc == 0b01 or (not wide and hw >= 2):
            self.fail("an unallocated move-wide encoding")
        bits = 64 if wide else 32
        position = 16 * hw
        immediate = field(raw, 20, 5)
        rd = field(raw, 4, 0)
        if opc == 0b11:
            self.named("MOVK")
            old = self.x(rd, wide)
            mask = ones(bits) & ~(0xFFFF << position)
            value = (old & mask) | (immediate << position)
        else:
            value = immediate << position
            if opc == 0b00:
                self.named("MOVN")
                value = ~value & ones(bits)
            else:
                self.named("MOVZ")
            value = z3.BitVecVal(value, bits)
        self.set_x(rd, value)
        return self.next()

    def bitfield(self):
        raw = self.raw
        wide, opc, n = field(raw, 31, 31), field(raw, 30, 29), field(raw, 22, 22)
        immr, imms = field(raw, 21, 16), field(raw, 15, 10)
        if opc == 0b11 or n != wide or (not wide and (immr >> 5 or imms >> 5)):
            self.fail("an unallocated bitfield encoding")
        bits = 64 if wide else 32
        wmask, tmask = decode_bit_masks(n, imms, immr, False, bits)
        operation = ("SBFM", "BFM", "UBFM")[opc]
        self.named(operation)
        rd = field(raw, 4, 0)
        source = self.x(field(raw, 9, 5), wide)
        rotated = z3.RotateRight(source, immr) if immr else source
        w, t = z3.BitVecVal(wmask, bits), z3.BitVecVal(tmask, bits)
        if operation == "BFM":
            destination = self.x(rd, wide)
            bottom = (destination & ~w) | (rotated & w)
            result = (destination & ~t) | (bottom & t)
        else:
            bottom = rotated & w
            if operation == "UBFM":
                result = bottom & t
            else:
                top = z3.If(z3.Extract(imms, imms, source) == 1, z3.BitVecVal(ones(bits), bits),
                            z3.BitVecVal(0, bits))
                result = (top & ~t) | (bottom & t)
        self.set_x(rd, result)
        return self.next()

    # ---- Data processing, register ----

    def register_group(self):
        raw = self.raw
        if field(raw, 28, 24) == 0b01010:
            return self.logical_register()
        if field(raw, 28, 24) == 0b01011 and not field(raw, 21, 21):
            return self.add_sub_register()
        if field(raw, 28, 21) == 0b11010100:
            return self.conditional_select()
        if field(raw, 30, 29) == 0 and field(raw, 28, 21) == 0b11010110:
            return self.two_source()
        self.fail("a data-processing register encoding that is not modelled")

    def shifted(self, value, kind, amount):
        """ShiftReg: LSL LSR ASR ROR by a constant amount below the width."""
        if amount == 0:
            return value
        return {0: lambda: value << amount, 1: lambda: z3.LShR(value, amount),
                2: lambda: value >> amount,
                3: lambda: z3.RotateRight(value, amount)}[kind]()

    def register_operand(self, rotate_allowed):
        raw = self.raw
        wide, kind, amount = field(raw, 31, 31), field(raw, 23, 22), field(raw, 15, 10)
        if not wide and amount >= 32:
            self.fail("a 32-bit shift by 32 or more (unallocated)")
        if kind == 3 and not rotate_allowed:
            self.fail("ROR of an add/subtract operand (reserved)")
        return self.shifted(self.x(field(raw, 20, 16), wide), kind, amount)

    def logical_register(self):
        raw = self.raw
        wide, opc, invert = field(raw, 31, 31), field(raw, 30, 29), field(raw, 21, 21)
        operation = (("AND", "ORR", "EOR", "ANDS"), ("BIC", "ORN", "EON", "BICS"))[invert][opc]
        self.named(operation)
        a = self.x(field(raw, 9, 5), wide)
        b = self.register_operand(True)
        if invert:
            b = ~b
        result = (a & b, a | b, a ^ b, a & b)[opc]
        if opc == 3:
            self.logical_flags(result)
        self.set_x(field(raw, 4, 0), result)
        return self.next()

    def add_sub_register(self):
        raw = self.raw
        wide, subtract, flags = field(raw, 31, 31), field(raw, 30, 30), field(raw, 29, 29)
        self.named(("SUB" if subtract else "ADD") + ("S" if flags else ""))
        a = self.x(field(raw, 9, 5), wide)
        b = self.register_operand(False)
        if subtract:
            result, n, z, c, v = add_with_carry(a, ~b, z3.BoolVal(True))
        else:
            result, n, z, c, v = add_with_carry(a, b, z3.BoolVal(False))
        if flags:
            self.set_flags(n, z, c, v)
        self.set_x(field(raw, 4, 0), result)
        return self.next()

    def conditional_select(self):
        raw = self.raw
        wide, negate, flags, op2 = (field(raw, 31, 31), field(raw, 30, 30), field(raw, 29, 29),
                                    field(raw, 11, 10))
        if flags or op2 >> 1:
            self.fail("an unallocated conditional-select encoding")
        operation = (("CSEL", "CSINC"), ("CSINV", "CSNEG"))[negate][op2]
        self.named(operation)
        a = self.x(field(raw, 9, 5), wide)
        b = self.x(field(raw, 20, 16), wide)
        if negate:
            b = ~b
        if op2:
            b = b + 1
        holds = condition_holds(field(raw, 15, 12), self.state.flags)
        self.set_x(field(raw, 4, 0), z3.If(holds, a, b))
        return self.next()

    def two_source(self):
        raw = self.raw
        wide, opcode = field(raw, 31, 31), field(raw, 15, 10)
        operations = {0b001000: "LSLV", 0b001001: "LSRV", 0b001010: "ASRV", 0b001011: "RORV"}
        if opcode not in operations:
            self.fail("a two-source data-processing operation that is not modelled")
        operation = operations[opcode]
        self.named(operation)
        bits = 64 if wide else 32
        value = self.x(field(raw, 9, 5), wide)
        # The count is the register modulo the width.
        count = self.x(field(raw, 20, 16), wide) & (bits - 1)
        result = {"LSLV": lambda: value << count, "LSRV": lambda: z3.LShR(value, count),
                  "ASRV": lambda: value >> count,
                  "RORV": lambda: z3.RotateRight(value, count)}[operation]()
        self.set_x(field(raw, 4, 0), result)
        return self.next()

    # ---- Branches ----

    def branch_group(self):
        raw = self.raw
        if field(raw, 31, 24) == 0b01010100 and not field(raw, 4, 4):
            return self.conditional_branch()
        if field(raw, 30, 25) in (0b011010, 0b011011):
            return self.compare_or_test_branch()
        if field(raw, 30, 26) == 0b00101:
            target = (self.insn.address + (sign_extend(field(raw, 25, 0), 26) << 2)) % (1 << 64)
            if field(raw, 31, 31):
                return self.call(target)
            self.named("B")
            self.state.pc = target
            return [self.state]
        if raw == 0xD503201F:
            self.named("NOP")
            return self.next()
        if field(raw, 31, 22) == 0b1101010100 and field(raw, 20, 20):
            return self.system_register()
        if field(raw, 31, 25) == 0b1101011:
            return self.branch_register()
        self.fail("a branch, system or exception encoding that is not modelled")

    def system_register(self):
        """MSR and MRS of FPCR or FPSR (32 bits, zero-extended when read)."""
        raw = self.raw
        register = SYSTEM_REGISTERS.get(field(raw, 19, 5))
        if register is None:
            self.fail("a system register other than FPCR and FPSR")
        rt = field(raw, 4, 0)
        if field(raw, 21, 21):
            self.named("MRS")
            self.set_x(rt, z3.ZeroExt(32, self.state.registers[register]))
            return self.next()
        self.named("MSR")
        kept, optional = {"fpcr": (FPCR_ALWAYS_KEPT, FPCR_OPTIONAL),
                          "fpsr": (FPSR_ALWAYS_KEPT, FPSR_OPTIONAL)}[register]
        value = z3.Extract(31, 0, self.x(rt, True))
        # Each optional bit is the written one or zero, as the implementation
        # has it (the same for every MSR): an FADD after it needs its bits known.
        chosen = self.machine.isa.implementation[self.machine][register]
        self.state.registers[register] = z3.simplify((value & kept)
                                                     | (value & optional & chosen))
        return self.next()

    def call(self, target):
        """BL: x30 the next instruction's address where it runs; the file's own
        function entered through the core (no routine is taken as an operation:
        the addition is FADD)."""
        self.named("BL")
        machine, following = self.machine, self.insn.address + 4
        callee = machine.call_target(target, self.where, site=self.insn.address, size=4)
        if machine.is_routine(callee):
            self.fail(f"a call of {callee.names[0]}: the platform's addition is FADD here")
        pushed = machine.runtime(following)
        self.set_x(30, pushed)
        return [machine.enter(self.state, callee, following, pushed, self.where)]

    def conditional_branch(self):
        raw = self.raw
        self.named("B.cond")
        target = (self.insn.address + (sign_extend(field(raw, 23, 5), 19) << 2)) % (1 << 64)
        holds = condition_holds(field(raw, 3, 0), self.state.flags)
        successors = []
        for successor, taken in self.machine.fork(self.state, holds):
            successor.pc = target if taken else self.insn.address + 4
            successors.append(successor)
        return successors

    def compare_or_test_branch(self):
        """CBZ/CBNZ (a register zero or not) and TBZ/TBNZ (one bit of it)."""
        raw = self.raw
        nonzero = field(raw, 24, 24)
        rt = field(raw, 4, 0)
        if field(raw, 25, 25):
            self.named("TBNZ" if nonzero else "TBZ")
            position = field(raw, 31, 31) << 5 | field(raw, 23, 19)
            tested = z3.Extract(position, position, self.x(rt, True)) == 1
            offset = sign_extend(field(raw, 18, 5), 14) << 2
        else:
            self.named("CBNZ" if nonzero else "CBZ")
            tested = self.x(rt, bool(field(raw, 31, 31))) != 0
            offset = sign_extend(field(raw, 23, 5), 19) << 2
        holds = tested if nonzero else z3.Not(tested)
        target = (self.insn.address + offset) % (1 << 64)
        successors = []
        for successor, taken in self.machine.fork(self.state, holds):
            successor.pc = target if taken else self.insn.address + 4
            successors.append(successor)
        return successors

    def branch_register(self):
        raw = self.raw
        # RET: opc 0010, op2 11111, op3 000000, op4 00000.
        if field(raw, 24, 21) != 0b0010 or field(raw, 20, 16) != 0x1F or field(raw, 15, 10) \
                or field(raw, 4, 0):
            self.fail("an indirect branch other than RET (BR, BLR, ...)")
        self.named("RET")
        address = self.x(field(raw, 9, 5), True)
        if not self.machine.leave(self.state, address, self.where):
            self.state.returned_to = address
        return [self.state]

    # ---- Loads ----

    def load_store_group(self):
        raw = self.raw
        if field(raw, 29, 27) == 0b101:
            return self.load_store_pair()
        size, vector, opc = field(raw, 31, 30), field(raw, 26, 26), field(raw, 23, 22)
        if field(raw, 29, 27) != 0b111:
            self.fail("a load or store form that is not modelled (literal, exclusive, ...)")
        # (offset from the base, whether the access is at the base plus it,
        # whether the base is written back).
        if field(raw, 25, 24) == 0b01:
            offset, indexed, writeback = z3.BitVecVal(field(raw, 21, 10) << size, 64), True, False
        elif field(raw, 25, 24) == 0b00 and field(raw, 21, 21) and field(raw, 11, 10) == 0b10:
            offset, indexed, writeback = self.extended_index(size), True, False
        elif field(raw, 25, 24) == 0b00 and not field(raw, 21, 21) and field(raw, 11, 10) != 0b10:
            # Unscaled (LDUR/STUR), post-indexed, pre-indexed: a signed 9-bit byte offset.
            mode = field(raw, 11, 10)
            offset = z3.BitVecVal(sign_extend(field(raw, 20, 12), 9) % (1 << 64), 64)
            indexed, writeback = mode != 0b01, mode != 0b00
        else:
            self.fail("a load or store addressing mode that is not modelled (unprivileged, "
                      "atomic, ...)")
        if opc not in (0b00, 0b01):
            self.fail("a load or store other than LDR/STR of a W, X or D register")
        if vector and size != 0b11:
            self.fail("an FP/SIMD load or store other than of a D register")
        load = opc == 0b01
        # A byte or halfword: LDRB/LDRH zero-extend into a W register, STRB/STRH
        # store its low bits.
        narrow = "" if vector or size >= 2 else "BH"[size]
        if indexed and not writeback:
            self.named((("LDR" if load else "STR") if field(raw, 25, 24) or field(raw, 21, 21)
                        else ("LDUR" if load else "STUR")) + narrow)
        else:
            self.named(("LDR" if load else "STR") + narrow)
        rt = field(raw, 4, 0)
        return self.transfer(load, bool(vector), [rt], 1 << size, offset, indexed, writeback)

    def load_store_pair(self):
        """LDP/STP (and the non-temporal LDNP/STNP) of two W, X or D registers."""
        raw = self.raw
        opc, vector, mode, load = (field(raw, 31, 30), field(raw, 26, 26), field(raw, 24, 23),
                                   field(raw, 22, 22))
        if vector:
            if opc != 0b01:
                self.fail("an FP/SIMD pair other than of D registers")
            size = 8
        else:
            if opc not in (0b00, 0b10):
                self.fail("LDPSW or a reserved pair encoding")
            size = 4 if opc == 0b00 else 8
        offset = z3.BitVecVal((sign_extend(field(raw, 21, 15), 7) * size) % (1 << 64), 64)
        # 00 no-allocate (a hint) and 10 signed offset; 01 post-, 11 pre-indexed.
        indexed, writeback = mode != 0b01, mode in (0b01, 0b11)
        pair = {0b00: ("LDNP", "STNP")}.get(mode, ("LDP", "STP"))
        self.named(pair[0] if load else pair[1])
        rt, rt2 = field(raw, 4, 0), field(raw, 14, 10)
        if load and rt == rt2:
            self.fail("a pair load into one register twice (unpredictable)")
        return self.transfer(bool(load), bool(vector), [rt, rt2], size, offset, indexed,
                             writeback)

    def transfer(self, load, vector, registers, size, offset, indexed, writeback):
        """Loads or stores each register in turn, size bytes each from the address;
        the base written back with base + offset where the form says."""
        raw = self.raw
        rn = field(raw, 9, 5)
        if writeback and rn != 31 and not vector and rn in registers:
            self.fail("writeback to a register that is also loaded or stored (unpredictable)")
        kind = "read" if load else "write"
        if rn == 31:
            # Linux sets SCTLR_EL1.SA0: a base of sp must be 16-byte aligned.
            self.state.accesses.append(Access(
                kind, "the stack (sp as a base, 16-byte aligned)",
                z3.URem(self.state.registers["sp"], 16) == 0, self.where))
        base = self.x(rn, True, stack=True)
        moved = z3.simplify(base + offset)
        address = moved if indexed else base
        if writeback and not load and indexed:
            # A pre-indexed store (a push) writes into the frame as sp moves down.
            self.set_x(rn, moved, stack=True)
        values = []
        for k, rt in enumerate(registers):
            at = z3.simplify(address + k * size)
            if load:
                values.append(self.machine.load(self.state, at, size, size, self.where))
            else:
                if vector:
                    value = self.state.registers[f"d{rt}"]
                else:
                    value = self.x(rt, size == 8)
                    if size < 4:
                        value = z3.Extract(8 * size - 1, 0, value)
                self.machine.store(self.state, at, value, size, self.where)
        if writeback and (load or not indexed):
            self.set_x(rn, moved, stack=True)
        for rt, value in zip(registers, values):
            if vector:
                self.set_d(rt, value)
            else:
                self.set_x(rt, z3.ZeroExt(64 - 8 * size, value) if size < 4 else value)
        return self.next()

    def extended_index(self, scale):
        """ExtendReg of the index register: UXTW, LSL (UXTX), SXTW, SXTX, shifted by
        the size's log when S is set."""
        raw = self.raw
        option, shift = field(raw, 15, 13), field(raw, 12, 12)
        if option not in (0b010, 0b011, 0b110, 0b111):
            self.fail("a register offset with a reserved extend")
        wide = option & 1
        index = self.x(field(raw, 20, 16), wide)
        if not wide:
            index = z3.SignExt(32, index) if option >> 2 else z3.ZeroExt(32, index)
        return index << scale if shift else index

    # ---- Floating point ----

    def float_group(self):
        raw = self.raw
        if field(raw, 30, 24) != 0b0011110 or not field(raw, 21, 21):
            self.fail("an FP/SIMD encoding that is not modelled (only scalar FP is)")
        kind = field(raw, 23, 22)
        if field(raw, 15, 10) == 0 and field(raw, 29, 29) == 0:
            return self.float_integer(kind)
        if field(raw, 31, 29) or kind != 0b01:
            self.fail("a scalar FP operation on other than doubles")
        if field(raw, 14, 10) == 0b10000 and field(raw, 20, 15) == 0:
            self.named("FMOV")
            self.set_d(field(raw, 4, 0), self.state.registers[f"d{field(raw, 9, 5)}"])
            return self.next()
        if field(raw, 11, 10) == 0b10 and field(raw, 15, 12) in (0b0010, 0b0011):
            return self.float_arithmetic("add" if field(raw, 15, 12) == 0b0010 else "sub")
        self.fail("a scalar FP operation that is not modelled")

    def float_integer(self, kind):
        raw = self.raw
        wide, rmode, opcode = field(raw, 31, 31), field(raw, 20, 19), field(raw, 18, 16)
        if not (wide and kind == 0b01 and rmode == 0 and opcode in (0b110, 0b111)):
            self.fail("an FP/integer conversion other than FMOV between X and D")
        self.named("FMOV")
        rd, rn = field(raw, 4, 0), field(raw, 9, 5)
        if opcode == 0b110:
            self.set_x(rd, self.state.registers[f"d{rn}"])  # FMOV Xd, Dn
        else:
            self.set_d(rd, self.x(rn, True))  # FMOV Dd, Xn
        return self.next()

    def float_arithmetic(self, kind):
        self.named("FADD" if kind == "add" else "FSUB")
        raw = self.raw
        r = self.state.registers
        rounding = fp_rounding(r["fpcr"], self.where)
        if not z3.eq(z3.simplify(rounding), z3.simplify(self.machine.rounding)):
            self.fail("FPCR's rounding mode is not the direction of the proof")
        a, b = r[f"d{field(raw, 9, 5)}"], r[f"d{field(raw, 20, 16)}"]
        result = self.machine.float_operation(self.state, kind, a, b, self.where)
        r["fpsr"] = z3.simplify(r["fpsr"] | fp_exceptions(kind, a, b, rounding))
        self.set_d(field(raw, 4, 0), result)
        return self.next()
