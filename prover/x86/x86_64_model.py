# SPDX-License-Identifier: MIT
"""The x86-64 instructions that llrint's machine code meets, as Z3 terms.

Decoding is capstone's (CS_ARCH_X86, CS_MODE_64, with detail): the
instruction's identity, its operands (registers, immediates, memory
operands with base, index, scale and displacement) and their sizes come from
capstone's detail, and the condition of a jcc, cmovcc or setcc from the low
four bits of its opcode byte.  Before an instruction is executed,
x86.decoding.check accounts for each of its bytes against capstone's fields
and refuses a prefix the model gives no meaning to (capstone names some
prefixed encodings as the unprefixed instruction).  The state is the one a function of the
System V AMD64 ABI can see:

- the sixteen 64-bit general registers; rip is the executor's address;
- the arithmetic flags CF, PF, AF, ZF, SF and OF, each a value and a
  condition under which it is defined: the architecture leaves some flags
  undefined after some instructions (AF after a logical operation or a
  shift, OF after a shift by more than one place), and an instruction that
  reads a flag which is not defined on every path stops the model with an
  error rather than guess;
- the sixteen XMM registers, 128 bits each (the code moves whole registers
  with movapd/movaps, and addsd/subsd keep the upper half of the
  destination);
- MXCSR (32 bits) and the x87 control word (16 bits).

The rules that the shipped code relies on and that are easy to get wrong:

- A write of a 32-bit general register clears bits 63..32 of the full
  register, also when cmovcc's condition is false and also for a 32-bit
  shift by a count of 0; a write of an 8- or 16-bit part keeps the rest.
- A shift count is masked to 6 bits for 64-bit operands and to 5 bits for
  the others; a masked count of 0 leaves every flag as it was.
- inc and dec set the flags that add and sub of 1 set, but CF, which they
  keep.
- addsd/subsd are IEEE binary64 addition and subtraction, rounded in the
  direction of MXCSR's rounding field (bits 14..13: 00 to nearest, 01
  downward, 10 upward, 11 toward zero).  Their result is the encoding of the
  rounded value; a NaN result is any NaN encoding, as ir_to_z3 gives it, since
  the payload that the processor picks is not part of what is proved.  The
  exception flags that they raise are ORed into MXCSR's bits 5..0.

Assumptions, stated where they are used:

- every SIMD floating-point exception is masked, denormals are not treated
  as zero (DAZ = 0) and results are not flushed to zero (FTZ = 0): MXCSR's
  bits 15..6 are those of 0x1F80 (the ABI's initial value, which llrint's
  callers do not change except through fesetround, which writes only the
  rounding field).  An addsd/subsd in a state where those bits are not
  provably so stops the model with an error;
- no lock, rep, segment or address-size prefix, no VEX encoding, and an
  operand-size prefix only on the 16-bit integer forms and as the mandatory
  prefix of an SSE form (x86.decoding.check refuses the rest).

Anything else (another opcode, a memory operand where none is modelled, any
other SSE or x87 instruction, ldmxcsr, fldcw, a call, an indirect jump)
raises symbolic_machine.NotModelled with the address, the bytes and the
instruction.

The semantics (execute, on an X86State, with an Environment for memory and
the floating-point operations) need no executor: x86_64_native_check runs
them on concrete states and compares them with this processor.  Model, at
the end, is symbolic_machine's interface to them, with the System V AMD64
calling convention.
"""

from dataclasses import dataclass

import capstone
import z3
from capstone import x86_const as X

from prover.core import binary64_exceptions, rounding_fields
from prover.core.symbolic_machine import NotModelled, instruction_text
from prover.x86 import decoding as x86_decoding

FLOAT64 = z3.Float64()

GENERAL_REGISTERS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                     "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")
FLAGS = ("cf", "pf", "af", "zf", "sf", "of")

# The bit of each flag in RFLAGS (as pushfq stores it).
FLAG_BITS = {"cf": 0x001, "pf": 0x004, "af": 0x010, "zf": 0x040, "sf": 0x080, "of": 0x800}

# MXCSR: exception flags in bits 5..0, then DAZ, the six masks, the rounding
# field and FTZ.
MXCSR_INVALID = 0x01
MXCSR_DENORMAL = 0x02
MXCSR_DIVIDE_BY_ZERO = 0x04
MXCSR_OVERFLOW = 0x08
MXCSR_UNDERFLOW = 0x10
MXCSR_INEXACT = 0x20
MXCSR_EXCEPTION_FLAGS = 0x3F
MXCSR_ROUNDING_SHIFT = 13
MXCSR_ROUNDING_FIELD = 0x6000
# Bits 15..6 apart from the rounding field: FTZ (0x8000), the masks
# (0x1F80) and DAZ (0x0040).  The model needs them to be those of 0x1F80.
MXCSR_CONTROL_WITHOUT_ROUNDING = 0x9FC0
MXCSR_MASKED_NO_DAZ_NO_FTZ = 0x1F80

# The rounding field's values, as the proof names the directions.
MXCSR_ROUNDING = {"to-nearest": 0, "downward": 1, "upward": 2, "toward-zero": 3}
ROUNDING_OF_FIELD = {0: z3.RNE(), 1: z3.RTN(), 2: z3.RTP(), 3: z3.RTZ()}


# ---- Decoding ----

def disassembler():
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64)
    md.detail = True
    return md


def describe(insn):
    """Address, bytes and text, for every error that names an instruction."""
    return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)


def decode_one(code, address, md=None):
    """The instruction at the start of code (bytes), placed at address."""
    md = md or disassembler()
    for insn in md.disasm(bytes(code[:15]), address, 1):
        x86_decoding.check(insn, 64)
        return insn
    raise NotModelled(instruction_text(address, bytes(code[:15]), "(undecodable)", ""),
                      "capstone decodes no x86-64 instruction here")


# ---- Registers ----

@dataclass(frozen=True)
class RegisterPart:
    full: str  # the 64-bit register, or "xmmN"
    low: int  # the lowest bit of the part
    bits: int


def _register_parts():
    parts = {}
    legacy = {"rax": ("eax", "ax", "al", "ah"), "rcx": ("ecx", "cx", "cl", "ch"),
              "rdx": ("edx", "dx", "dl", "dh"), "rbx": ("ebx", "bx", "bl", "bh"),
              "rsp": ("esp", "sp", "spl", None), "rbp": ("ebp", "bp", "bpl", None),
              "rsi": ("esi", "si", "sil", None), "rdi": ("edi", "di", "dil", None)}
    for full, (r32, r16, r8, high8) in legacy.items():
        parts[full] = RegisterPart(full, 0, 64)
        parts[r32] = RegisterPart(full, 0, 32)
        parts[r16] = RegisterPart(full, 0, 16)
        parts[r8] = RegisterPart(full, 0, 8)
        if high8:
            parts[high8] = RegisterPart(full, 8, 8)
    for n in range(8, 16):
        full = f"r{n}"
        parts[full] = RegisterPart(full, 0, 64)
        parts[full + "d"] = RegisterPart(full, 0, 32)
        parts[full + "w"] = RegisterPart(full, 0, 16)
        parts[full + "b"] = RegisterPart(full, 0, 8)
    for n in range(16):
        parts[f"xmm{n}"] = RegisterPart(f"xmm{n}", 0, 128)
    return parts


REGISTER_PARTS = _register_parts()


@dataclass
class Flag:
    value: object  # Bool
    defined: object  # Bool: the architecture defines the value


def undefined_flag():
    return Flag(z3.BoolVal(False), z3.BoolVal(False))


def defined_flag(value):
    return Flag(value, z3.BoolVal(True))


@dataclass
class X86State:
    """The registers of one path in 64-bit mode; every value a Z3 term.

    ia32_model.IA32State is the same in 32-bit mode, with the x87 unit.
    """
    gpr: dict  # name -> BitVec 64
    flags: dict  # name -> Flag
    xmm: list  # 16 BitVec 128
    mxcsr: object  # BitVec 32
    x87_control: object  # BitVec 16

    # The mode: its register names and the width of a general register.
    register_parts = REGISTER_PARTS
    width = 64

    def copy(self):
        return X86State(dict(self.gpr), dict(self.flags), list(self.xmm), self.mxcsr,
                        self.x87_control)

    # -- general registers and their parts --

    def read(self, name):
        if name.startswith("xmm"):
            return self.xmm[int(name[3:])]
        part = self.register_parts.get(name)
        if part is None:
            raise NotModelled(name, "the register is not modelled")
        return z3.Extract(part.low + part.bits - 1, part.low, self.gpr[part.full])

    def write(self, name, value):
        bits = 128 if name.startswith("xmm") else self.register_parts[name].bits
        if value.size() != bits:
            raise AssertionError(f"{value.size()} bits written to {name}")
        if name.startswith("xmm"):
            self.xmm[int(name[3:])] = z3.simplify(value)
            return
        part = self.register_parts[name]
        old = self.gpr[part.full]
        if part.bits == self.width:
            new = value
        elif part.bits == 32:
            # A 32-bit destination clears the upper half of a 64-bit register.
            new = z3.ZeroExt(32, value)
        else:
            # An 8- or 16-bit destination keeps the other bits.
            pieces = []
            if part.low + part.bits < self.width:
                pieces.append(z3.Extract(self.width - 1, part.low + part.bits, old))
            pieces.append(value)
            if part.low > 0:
                pieces.append(z3.Extract(part.low - 1, 0, old))
            new = z3.Concat(pieces)
        self.gpr[part.full] = z3.simplify(new)

    # -- flags --

    def flag(self, name, insn):
        """A flag that an instruction reads: it must be defined on every path."""
        f = self.flags[name]
        if not z3.is_true(z3.simplify(f.defined)):
            raise NotModelled(describe(insn), f"reads {name.upper()}, which the flag-setting "
                              "instruction before it may leave undefined")
        return f.value


def initial_state(prefix="", mxcsr=None, x87_control=None):
    """Every register a fresh bit-vector; the flags defined, of unknown value.

    mxcsr: a term or None for a fresh one (the caller states what it knows).
    """
    gpr = {name: z3.BitVec(f"{prefix}{name}", 64) for name in GENERAL_REGISTERS}
    flags = {name: defined_flag(z3.Bool(f"{prefix}{name}")) for name in FLAGS}
    xmm = [z3.BitVec(f"{prefix}xmm{n}", 128) for n in range(16)]
    if mxcsr is None:
        mxcsr = z3.BitVec(f"{prefix}mxcsr", 32)
    if x87_control is None:
        x87_control = z3.BitVec(f"{prefix}x87_control", 16)
    return X86State(gpr, flags, xmm, mxcsr, x87_control)


def mxcsr_for(direction, exception_flags):
    """The MXCSR of a caller in one direction: masked, no DAZ/FTZ, flags as given.

    exception_flags: a 6-bit term (the flags the caller has already raised).
    """
    control = MXCSR_MASKED_NO_DAZ_NO_FTZ | MXCSR_ROUNDING[direction] << MXCSR_ROUNDING_SHIFT
    return z3.BitVecVal(control, 32) | z3.ZeroExt(26, exception_flags)


# ---- Flag computations ----

def msb(value):
    return z3.Extract(value.size() - 1, value.size() - 1, value) == 1


def parity_even(value):
    """PF: the low byte of the result has an even number of set bits."""
    low = z3.Extract(7, 0, value)
    bits = [z3.Extract(i, i, low) for i in range(8)]
    total = bits[0]
    for b in bits[1:]:
        total = total ^ b
    return total == 0


def result_flags(r):
    return {"zf": defined_flag(r == 0), "sf": defined_flag(msb(r)),
            "pf": defined_flag(parity_even(r))}


def adjust(a, b, r):
    """AF: the carry or borrow out of bit 3."""
    return defined_flag(z3.Extract(4, 4, a ^ b ^ r) == 1)


def add_flags(a, b, r):
    flags = result_flags(r)
    flags["cf"] = defined_flag(z3.ULT(r, a))
    flags["of"] = defined_flag(z3.And(msb(a) == msb(b), msb(r) != msb(a)))
    flags["af"] = adjust(a, b, r)
    return flags


def sub_flags(a, b, r):
    flags = result_flags(r)
    flags["cf"] = defined_flag(z3.ULT(a, b))
    flags["of"] = defined_flag(z3.And(msb(a) != msb(b), msb(r) != msb(a)))
    flags["af"] = adjust(a, b, r)
    return flags


def logic_flags(r):
    # and, or, xor, test: CF and OF cleared, AF undefined.
    flags = result_flags(r)
    flags["cf"] = defined_flag(z3.BoolVal(False))
    flags["of"] = defined_flag(z3.BoolVal(False))
    flags["af"] = undefined_flag()
    return flags


# The conditions of jcc, cmovcc and setcc by the low nibble of the opcode.
CONDITION_NAMES = ("o", "no", "b", "ae", "e", "ne", "be", "a",
                   "s", "ns", "p", "np", "l", "ge", "le", "g")


def condition(state, code, insn):
    f = lambda name: state.flag(name, insn)  # noqa: E731
    name = CONDITION_NAMES[code]
    base = {"o": lambda: f("of"), "b": lambda: f("cf"), "e": lambda: f("zf"),
            "be": lambda: z3.Or(f("cf"), f("zf")), "s": lambda: f("sf"),
            "p": lambda: f("pf"), "l": lambda: f("sf") != f("of"),
            "le": lambda: z3.Or(f("zf"), f("sf") != f("of"))}
    # Odd codes negate the even one before them.
    if code % 2 == 0:
        return base[name]()
    return z3.Not(base[CONDITION_NAMES[code - 1]]())


def condition_code(insn):
    """The condition nibble of jcc (0x70+cc, 0x0F 0x80+cc), cmovcc (0x0F 0x40+cc)
    and setcc (0x0F 0x90+cc), from the opcode bytes that capstone reports."""
    opcode = list(insn.opcode)
    if opcode[0] == 0x0F:
        return opcode[1] & 0x0F
    return opcode[0] & 0x0F


# ---- SSE arithmetic ----

def to_float(bits):
    return z3.fpBVToFP(bits, FLOAT64)


def mxcsr_rounding(mxcsr, insn):
    """The rounding direction of MXCSR, after checking the bits the model assumes."""
    control = z3.simplify(mxcsr & MXCSR_CONTROL_WITHOUT_ROUNDING)
    if not (z3.is_bv_value(control) and control.as_long() == MXCSR_MASKED_NO_DAZ_NO_FTZ):
        raise NotModelled(describe(insn), "MXCSR's masks, DAZ and FTZ are not provably "
                          f"those of 0x{MXCSR_MASKED_NO_DAZ_NO_FTZ:04X} (every exception "
                          "masked, no DAZ, no FTZ): that is not modelled")
    return rounding_of(z3.Extract(14, 13, mxcsr))


def rounding_of(field_):
    """The rounding mode of a 2-bit rounding field (MXCSR's and the x87 control
    word's number the directions alike): one mode for a constant, else a term."""
    return rounding_fields.mode_of(field_, ROUNDING_OF_FIELD)


def sse_exceptions(kind, a_bits, b_bits, rounding):
    """The MXCSR flags (bits 5..0, a 6-bit term) that a masked addsd/subsd raises.

    Every exception masked and DAZ = FTZ = 0, as mxcsr_rounding checks:
    - invalid: a signalling NaN operand, or infinities that cancel
      (inf + -inf, inf - inf);
    - denormal: a subnormal operand, unless an operand is a NaN (the NaN is
      handled first and the operation stops there);
    - overflow: finite operands whose sum, rounded with an unbounded exponent,
      lies beyond the largest double;
    - underflow: never.  With underflow masked the flag needs a tiny result
      that is also inexact, and a tiny sum or difference of two doubles is
      exact: both are multiples of 2^-1074, and so is the exact result, which
      below 2^-1022 is representable;
    - inexact: the rounded result differs from the exact one (rounding up and
      rounding down disagree), overflow included;
    - divide-by-zero: never, for an addition.
    """
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    a, b = to_float(a_bits), to_float(b_bits)
    denormal = z3.And(z3.Not(raised.nan_operand),
                      z3.Or(z3.fpIsSubnormal(a), z3.fpIsSubnormal(b)))
    return binary64_exceptions.flag_bits(6, (raised.invalid, MXCSR_INVALID),
                                         (denormal, MXCSR_DENORMAL),
                                         (raised.overflow, MXCSR_OVERFLOW),
                                         (raised.inexact, MXCSR_INEXACT))


def ieee_value(kind, a_bits, b_bits, rounding):
    """The rounded sum or difference, a binary64 term."""
    apply = z3.fpAdd if kind == "add" else z3.fpSub
    return apply(rounding, to_float(a_bits), to_float(b_bits))


def ieee_result(kind, a_bits, b_bits, rounding, new_nan):
    """The encoding of the rounded sum or difference; new_nan() gives any NaN."""
    exact = ieee_value(kind, a_bits, b_bits, rounding)
    return z3.If(z3.fpIsNaN(exact), new_nan(), z3.fpToIEEEBV(exact))


# ---- Execution ----

@dataclass
class Flow:
    """Where execution goes after one instruction."""
    kind: str  # "next", "branch", "jump", "call", "return"
    target: object = None  # int: the branch, jump or call target
    condition: object = None  # Bool: the branch is taken
    return_address: object = None  # BitVec: the word ret pops, or call pushes


@dataclass
class Environment:
    """What an instruction needs beyond the registers.

    load(address, size, insn) -> BitVec(8*size): a read of memory (the
    executor's memory model checks it, e.g. against the frame and the
    read-only image);
    fp_operation(kind, a, b, rounding, insn) -> BitVec 64: an addsd/subsd
    (the executor records the event; ieee_result gives its value);
    code_address(address, insn) -> BitVec 64: where the file's byte at
    address (an int) is when it runs, as insn's rip-relative operand reaches
    it (symbolic_machine.Machine.relative);
    store(address, value, insn): a write of memory (push, call, a memory
    destination), checked as load's reads are;
    runtime(address) -> BitVec 64: where the file's byte at address is when
    it runs, the return address a call pushes (Machine.runtime).
    """
    load: object
    fp_operation: object
    code_address: object
    store: object = None
    runtime: object = None


# A shift count is masked to 6 bits for a 64-bit operand, to 5 for a 32-bit one.
SHIFT_COUNT_MASKS = {64: 0x3F, 32: 0x1F}

SHIFTS = {X.X86_INS_SHL: "shl", X.X86_INS_SAL: "shl", X.X86_INS_SHR: "shr",
          X.X86_INS_SAR: "sar"}
ARITHMETIC = {X.X86_INS_ADD: "add", X.X86_INS_SUB: "sub", X.X86_INS_CMP: "cmp",
              X.X86_INS_AND: "and", X.X86_INS_OR: "or", X.X86_INS_XOR: "xor",
              X.X86_INS_TEST: "test"}
CMOVS = {getattr(X, f"X86_INS_CMOV{c.upper()}") for c in CONDITION_NAMES}
SETS = {getattr(X, f"X86_INS_SET{c.upper()}") for c in CONDITION_NAMES}
JCCS = {getattr(X, f"X86_INS_J{c.upper()}") for c in CONDITION_NAMES}


# The instructions that both modes model: capstone's id -> the executor's
# method and its arguments.
BOTH_MODES = {
    **{i: ("arithmetic", kind) for i, kind in ARITHMETIC.items()},
    **{i: ("shift", kind) for i, kind in SHIFTS.items()},
    **{i: ("cmov",) for i in CMOVS}, **{i: ("setcc",) for i in SETS},
    **{i: ("jcc",) for i in JCCS},
    X.X86_INS_MOV: ("mov",), X.X86_INS_LEA: ("lea",), X.X86_INS_NEG: ("neg",),
    X.X86_INS_NOT: ("not_",), X.X86_INS_INC: ("step_by_one", "add"),
    X.X86_INS_DEC: ("step_by_one", "sub"), X.X86_INS_JMP: ("jmp",), X.X86_INS_RET: ("ret",),
    X.X86_INS_NOP: ("nop",), X.X86_INS_MOVSD: ("movsd",), X.X86_INS_MOVAPD: ("movap",),
    X.X86_INS_MOVAPS: ("movap",), X.X86_INS_ADDSD: ("sse_arithmetic", "add"),
    X.X86_INS_SUBSD: ("sse_arithmetic", "sub"),
}


def operand_kinds(insn):
    """The operands as capstone's detail gives them, for forms and errors."""
    kinds = []
    for op in insn.operands:
        if op.type == X.X86_OP_REG:
            name = insn.reg_name(op.reg)
            kinds.append("xmm" if name.startswith("xmm") else f"r{op.size * 8}")
        elif op.type == X.X86_OP_IMM and (insn.id in JCCS or insn.id == X.X86_INS_JMP):
            opcode = list(insn.opcode)
            short = opcode[0] == 0xEB or 0x70 <= opcode[0] <= 0x7F
            kinds.append("rel8" if short else "rel32")
        elif op.type == X.X86_OP_IMM:
            kinds.append(f"imm{op.size * 8}")
        elif op.type == X.X86_OP_MEM:
            kinds.append(f"m{op.size * 8}")
        else:
            kinds.append("?")
    return kinds


def form_of(insn):
    """The instruction form: mnemonic and operand kinds, e.g. 'shr r64, r8'."""
    return f"{insn.mnemonic} {', '.join(operand_kinds(insn))}".rstrip()


class Executor:
    """The semantics of one decoded instruction on one state, in 64-bit mode.

    ia32_model.Executor is this executor in 32-bit mode: its registers and
    address arithmetic, memory operands, the x87 unit, push, pop and call.
    The mode's instructions are `instructions` (capstone's id -> the method
    and its arguments).
    """

    width = 64  # of an address and a general register
    stack_pointer = "rsp"
    # Memory operands (an unoptimised build's frame slots) are read and
    # written through the environment, which checks each access.
    memory_operands = True
    instructions = {**BOTH_MODES, X.X86_INS_MOVABS: ("mov",), X.X86_INS_MOVQ: ("movq",),
                    X.X86_INS_PUSH: ("push",), X.X86_INS_POP: ("pop",),
                    X.X86_INS_CALL: ("call",), X.X86_INS_LEAVE: ("leave",)}

    def __init__(self, insn, state, env):
        self.insn, self.state, self.env = insn, state, env
        self.opcode = list(insn.opcode)

    def fail(self, why):
        raise NotModelled(describe(self.insn), why)

    # -- operands --

    def ops(self, *kinds):
        """The operands, checked against the kinds ('reg', 'imm', 'mem', 'xmm', 'st')."""
        operands = list(self.insn.operands)
        if len(operands) != len(kinds):
            self.fail(f"{len(operands)} operands, the model expects {len(kinds)}")
        for op, kind in zip(operands, kinds):
            actual = {X.X86_OP_REG: "reg", X.X86_OP_IMM: "imm", X.X86_OP_MEM: "mem"}.get(op.type)
            if actual == "reg":
                name = self.insn.reg_name(op.reg)
                actual = "xmm" if name.startswith("xmm") else "st" if name.startswith("st") \
                    else "reg"
            if actual not in kind.split("|"):
                self.fail(f"operand form {form_of(self.insn)} is not modelled")
        return operands

    def reg_name(self, op):
        return self.insn.reg_name(op.reg)

    def value(self, op, bits=None):
        """An operand's value, as a bit-vector of its size (an immediate of bits)."""
        if op.type == X.X86_OP_REG:
            return self.state.read(self.reg_name(op))
        if op.type == X.X86_OP_IMM:
            return self.immediate(op, bits or op.size * 8)
        if not self.memory_operands:
            self.fail("a memory operand here is not modelled")
        return self.load(op)

    def immediate(self, op, bits):
        # capstone gives the immediate already sign-extended to the operand
        # size (imm8 of "cmp esi, 0x3f", imm32 of "or rdx, ...").
        return z3.BitVecVal(op.imm % (1 << bits), bits)

    def load(self, op):
        return self.env.load(self.address(op), op.size, self.insn)

    def address(self, op):
        """base + index * scale + disp, 64-bit; rip-relative from the next instruction."""
        mem = op.mem
        if mem.segment != 0:
            self.fail("a segment override is not modelled")
        total = z3.BitVecVal(mem.disp % (1 << 64), 64)
        if mem.base != 0:
            base = self.insn.reg_name(mem.base)
            if base == "rip":
                total = total + self.env.code_address(self.insn.address + self.insn.size,
                                                      self.insn)
            elif REGISTER_PARTS.get(base, RegisterPart("", 0, 0)).bits == 64:
                total = total + self.state.read(base)
            else:
                self.fail(f"base register {base} is not modelled")
        if mem.index != 0:
            index = self.insn.reg_name(mem.index)
            if REGISTER_PARTS.get(index, RegisterPart("", 0, 0)).bits != 64 \
                    or index.startswith("xmm"):
                self.fail(f"index register {index} is not modelled")
            total = total + self.state.read(index) * mem.scale
        return z3.simplify(total)

    def write(self, op, value):
        value = z3.simplify(value)
        if op.type == X.X86_OP_REG:
            self.state.write(self.reg_name(op), value)
        elif not self.memory_operands:
            self.fail(f"operand form {form_of(self.insn)} is not modelled")
        else:
            self.env.store(self.address(op), value, self.insn)

    def set_flags(self, flags):
        for name, flag in flags.items():
            self.state.flags[name] = Flag(z3.simplify(flag.value), z3.simplify(flag.defined))

    def keep_flags_if(self, zero, new):
        """A shift's flags: a masked count of 0 changes none."""
        flags = {}
        for name in FLAGS:
            old = self.state.flags[name]
            flags[name] = Flag(z3.If(zero, old.value, new[name].value),
                               z3.If(zero, old.defined, new[name].defined))
        self.set_flags(flags)

    # -- dispatch --

    def run(self):
        handler = self.instructions.get(self.insn.id)
        if handler is None:
            self.fail("the instruction is not modelled")
        method, *arguments = handler
        return getattr(self, method)(*arguments)

    # -- integer instructions --

    def mov(self):
        dest, src = self.ops("reg|mem", "reg|imm|mem")
        if dest.type == X.X86_OP_MEM and src.type == X.X86_OP_MEM:
            self.fail("a move from memory to memory")
        self.write(dest, self.value(src, dest.size * 8))
        return Flow("next")

    def lea(self):
        dest, src = self.ops("reg", "mem")
        if dest.size not in (4, self.width // 8):
            self.fail("a 16-bit lea is not modelled")
        # The address is computed at the mode's width; a 32-bit destination
        # takes its low half.  lea reads no memory.
        self.write(dest, z3.Extract(dest.size * 8 - 1, 0, self.address(src)))
        return Flow("next")

    def arithmetic(self, kind):
        dest, src = self.ops("reg|mem", "reg|imm|mem")
        a, b = self.value(dest), self.value(src, dest.size * 8)
        if kind == "add":
            r = a + b
            flags = add_flags(a, b, r)
        elif kind in ("sub", "cmp"):
            r = a - b
            flags = sub_flags(a, b, r)
        else:
            r = {"and": a & b, "test": a & b, "or": a | b, "xor": a ^ b}[kind]
            flags = logic_flags(r)
        if kind not in ("cmp", "test"):
            self.write(dest, r)
        self.set_flags(flags)
        return Flow("next")

    def neg(self):
        (dest,) = self.ops("reg|mem")
        a = self.value(dest)
        zero = z3.BitVecVal(0, a.size())
        r = zero - a
        self.write(dest, r)
        self.set_flags(sub_flags(zero, a, r))  # CF = (a != 0), OF = (a is the minimum)
        return Flow("next")

    def step_by_one(self, kind):
        """inc and dec: add or sub of 1, CF as it was (the one flag they keep)."""
        (dest,) = self.ops("reg|mem")
        a = self.value(dest)
        one = z3.BitVecVal(1, a.size())
        r = a + one if kind == "add" else a - one
        self.write(dest, r)
        flags = (add_flags if kind == "add" else sub_flags)(a, one, r)
        del flags["cf"]
        self.set_flags(flags)
        return Flow("next")

    def not_(self):
        (dest,) = self.ops("reg|mem")
        self.write(dest, ~self.value(dest))  # no flag changes
        return Flow("next")

    def count(self, count_op):
        """A shift's count at the destination's width, masked to 6 bits for a 64-bit
        destination and to 5 for a 32-bit one."""
        if count_op.type == X.X86_OP_REG and self.reg_name(count_op) != "cl":
            self.fail("a shift count in a register other than cl")
        width = self.insn.operands[0].size * 8
        return z3.ZeroExt(width - 8, self.value(count_op, 8) & SHIFT_COUNT_MASKS[width])

    def shift(self, kind):
        dest, count_op = self.ops("reg|mem", "reg|imm")
        if dest.size not in (4, self.width // 8):
            # 8- and 16-bit shifts leave CF undefined for counts beyond the
            # width: not met, not modelled.
            self.fail("a shift of an 8- or 16-bit operand is not modelled")
        width = dest.size * 8
        a = self.value(dest)
        count = self.count(count_op)
        one = z3.BitVecVal(1, width)
        if kind == "shl":
            r = a << count
            carry = z3.Extract(0, 0, z3.LShR(a, width - count)) == 1
            overflow_one = msb(r) != carry
        elif kind == "shr":
            r = z3.LShR(a, count)
            carry = z3.Extract(0, 0, z3.LShR(a, count - one)) == 1
            overflow_one = msb(a)
        else:
            r = a >> count
            carry = z3.Extract(0, 0, a >> (count - one)) == 1
            overflow_one = z3.BoolVal(False)
        # The destination is written whatever the count (a 32-bit one has
        # its upper half cleared even by a count of 0).
        self.write(dest, r)
        new = result_flags(r)
        new["cf"] = defined_flag(carry)
        new["of"] = Flag(overflow_one, count == 1)  # defined for a count of 1 only
        new["af"] = undefined_flag()
        self.keep_flags_if(count == 0, new)
        return Flow("next")

    def cmov(self):
        dest, src = self.ops("reg", "reg")
        if dest.size not in (4, self.width // 8):
            self.fail("a 16-bit cmov is not modelled")
        taken = condition(self.state, condition_code(self.insn), self.insn)
        # Written in either case: a 32-bit cmov clears the upper half even
        # when its condition is false.
        self.write(dest, z3.If(taken, self.value(src), self.value(dest)))
        return Flow("next")

    def setcc(self):
        (dest,) = self.ops("reg")
        if dest.size != 1:
            self.fail("setcc to memory or a wider register")
        taken = condition(self.state, condition_code(self.insn), self.insn)
        self.write(dest, z3.If(taken, z3.BitVecVal(1, 8), z3.BitVecVal(0, 8)))
        return Flow("next")

    # -- control flow --

    def direct_target(self):
        (target,) = self.ops("imm")
        # capstone resolves a relative displacement to the absolute target.
        return target.imm % (1 << self.width)

    def jcc(self):
        target = self.direct_target()
        taken = condition(self.state, condition_code(self.insn), self.insn)
        return Flow("branch", target=target, condition=z3.simplify(taken))

    def jmp(self):
        if self.opcode[0] not in (0xE9, 0xEB):
            self.fail("an indirect jump is not modelled")
        return Flow("jump", target=self.direct_target())

    def ret(self):
        self.ops()
        if self.opcode[0] != 0xC3:
            self.fail("only a near ret without an immediate is modelled")
        sp = self.state.gpr[self.stack_pointer]
        address = self.env.load(sp, self.width // 8, self.insn)
        self.state.gpr[self.stack_pointer] = z3.simplify(sp + self.width // 8)
        return Flow("return", return_address=address)

    # -- the stack: push, pop, call, leave (both modes) --

    def push(self):
        (src,) = self.ops("reg")
        if src.size * 8 != self.width:
            self.fail("a push narrower than the mode's registers is not modelled")
        value = self.value(src)  # before the stack pointer moves: push rsp pushes the old
        sp = z3.simplify(self.state.gpr[self.stack_pointer] - self.width // 8)
        self.state.gpr[self.stack_pointer] = sp
        self.env.store(sp, value, self.insn)
        return Flow("next")

    def pop(self):
        (dest,) = self.ops("reg")
        if dest.size * 8 != self.width or self.reg_name(dest) == self.stack_pointer:
            self.fail("a pop narrower than the mode's registers, or of the stack pointer, "
                      "is not modelled")
        sp = self.state.gpr[self.stack_pointer]
        value = self.env.load(sp, self.width // 8, self.insn)
        self.state.gpr[self.stack_pointer] = z3.simplify(sp + self.width // 8)
        self.write(dest, value)
        return Flow("next")

    def leave(self):
        """mov rsp, rbp; pop rbp."""
        self.ops()
        if self.opcode[0] != 0xC9:
            self.fail("only leave (C9) is modelled")
        frame = "rbp" if self.width == 64 else "ebp"
        sp = self.state.gpr[frame]
        value = self.env.load(sp, self.width // 8, self.insn)
        self.state.gpr[self.stack_pointer] = z3.simplify(sp + self.width // 8)
        self.state.gpr[frame] = value
        return Flow("next")

    def pushed_address(self, following):
        """The return address a call pushes: where the next instruction runs."""
        return self.env.runtime(following)

    def call(self):
        if self.opcode[0] != 0xE8:
            self.fail("an indirect call is not modelled")
        following = self.insn.address + self.insn.size
        sp = z3.simplify(self.state.gpr[self.stack_pointer] - self.width // 8)
        self.state.gpr[self.stack_pointer] = sp
        pushed = self.pushed_address(following)
        self.env.store(sp, pushed, self.insn)
        return Flow("call", target=self.direct_target(), return_address=pushed)

    def nop(self):
        # 0x90 and the multi-byte 0x0F 0x1F /0 forms: the memory operand is
        # only encoded, never accessed.
        if not (self.opcode[0] == 0x90 or self.opcode[:2] == [0x0F, 0x1F]):
            self.fail("a nop encoding that is not 0x90 or 0x0F 0x1F")
        return Flow("next")

    # -- SSE moves and arithmetic --

    def movq(self):
        dest, src = self.ops("reg|xmm", "reg|xmm")
        d, s = self.reg_name(dest), self.reg_name(src)
        opcode = self.opcode[:2]
        if d.startswith("xmm") and not s.startswith("xmm") and dest.size == 16 \
                and src.size == 8 and opcode == [0x0F, 0x6E]:
            # movq xmm, r64 (66 REX.W 0F 6E): the upper 64 bits are cleared.
            self.write(dest, z3.ZeroExt(64, self.state.read(s)))
        elif s.startswith("xmm") and not d.startswith("xmm") and dest.size == 8 \
                and opcode == [0x0F, 0x7E]:
            # movq r64, xmm (66 REX.W 0F 7E): the low 64 bits.
            self.write(dest, z3.Extract(63, 0, self.state.read(s)))
        else:
            self.fail("only movq between a 64-bit general register and an XMM register "
                      "is modelled")
        return Flow("next")

    def movsd(self):
        dest, src = self.ops("xmm|mem", "xmm|mem")
        if dest.type == X.X86_OP_MEM:
            if src.type != X.X86_OP_REG:
                self.fail("a movsd from memory to memory")
            self.write(dest, z3.Extract(63, 0, self.value(src)))
        elif src.type == X.X86_OP_MEM:
            if src.size != 8:
                self.fail("movsd of other than 8 bytes")
            # The load form clears the upper 64 bits of the destination.
            self.write(dest, z3.ZeroExt(64, self.load(src)))
        else:
            self.fail("movsd between registers is not modelled")
        return Flow("next")

    def movap(self):
        dest, src = self.ops("xmm", "xmm")
        self.write(dest, self.value(src))
        return Flow("next")

    def sse_arithmetic(self, kind):
        dest, src = self.ops("xmm", "xmm|mem")
        if src.type == X.X86_OP_MEM and src.size != 8:
            self.fail(f"{self.insn.mnemonic} of other than 8 bytes of memory")
        rounding = mxcsr_rounding(self.state.mxcsr, self.insn)
        d = self.value(dest)
        a = z3.Extract(63, 0, d)
        b = z3.Extract(63, 0, self.value(src))
        result = self.sse_result(kind, a, b, rounding)
        self.write(dest, z3.Concat(z3.Extract(127, 64, d), result))
        self.state.mxcsr = z3.simplify(
            self.state.mxcsr | z3.ZeroExt(26, sse_exceptions(kind, a, b, rounding)))
        return Flow("next")

    def sse_result(self, kind, a, b, rounding):
        """The encoding addsd/subsd writes (the environment records the operation)."""
        return self.env.fp_operation(kind, a, b, rounding, self.insn)


def execute(insn, state, env):
    """Runs one instruction on state (changed in place); returns its Flow."""
    x86_decoding.check(insn, 64)
    return Executor(insn, state, env).run()


# ---- The model that symbolic_machine drives ----
#
# The System V AMD64 convention: x arrives in the low 64 bits of xmm0, the
# result returns in rax; rbx, rbp, r12-r15 and rsp are callee-saved; at the
# entry rsp + 8 is a multiple of 16 and [rsp] is the return address; the 128
# bytes below rsp (the red zone) may be used.  MXCSR's control bits and the
# x87 control word are callee-saved; MXCSR's exception flags are status,
# which the function may raise.
#
# In the machine's state MXCSR is two registers, so that the convention's
# claim can name the part that must be as at entry: "mxcsr_control" (every
# bit but 5..0) and "mxcsr_flags" (bits 5..0).  At the entry the control
# part is that of a caller in the proof's direction (0x1F80 with the
# rounding field of the direction: every exception masked, no DAZ, no FTZ);
# the flags are whatever the caller has raised, a fresh term.  A flag's
# definedness is a flag of its own, "<flag>_defined", true at the entry.

DEFINED = "_defined"


def rounding_field(rounding):
    """The MXCSR rounding field of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_FIELD, "MXCSR rounding field")


def flags_view(state):
    """The model's flags of the machine's state."""
    return {name: Flag(state.flags[name], state.flags[name + DEFINED]) for name in FLAGS}


def mxcsr_view(state):
    """The model's MXCSR of the machine's two registers."""
    r = state.registers
    return z3.simplify(r["mxcsr_control"] | z3.ZeroExt(26, r["mxcsr_flags"]))


def store_common_view(view, state, xmm_count):
    """The general and XMM registers, MXCSR and the flags of view put back into the
    machine's state, in either mode."""
    r = state.registers
    r.update(view.gpr)
    for n in range(xmm_count):
        r[f"xmm{n}"] = view.xmm[n]
    r["mxcsr_control"] = z3.simplify(view.mxcsr & ~MXCSR_EXCEPTION_FLAGS)
    r["mxcsr_flags"] = z3.simplify(z3.Extract(5, 0, view.mxcsr))
    for name in FLAGS:
        state.flags[name] = view.flags[name].value
        state.flags[name + DEFINED] = view.flags[name].defined


class X86_64:
    name = "x86-64 System V"
    registers = GENERAL_REGISTERS + tuple(f"xmm{n}" for n in range(16)) + (
        "mxcsr_control", "mxcsr_flags", "x87_control")
    register_bits = {**{f"xmm{n}": 128 for n in range(16)}, "mxcsr_control": 32,
                     "mxcsr_flags": 6, "x87_control": 16}
    pointer_bits = 64
    flags = FLAGS + tuple(name + DEFINED for name in FLAGS)
    stack_pointer = "rsp"
    stack_alignment = (16, 8)  # rsp + 8 is 16-byte aligned at the entry
    incoming_bytes = 8  # the return address at [rsp]
    red_zone = 128
    callee_saved = ("rbx", "rbp", "r12", "r13", "r14", "r15")
    preserved_state = ("mxcsr_control", "x87_control")
    sp_at_return = 8  # ret has popped the return address

    def __init__(self):
        self.cs = disassembler()
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        r = state.registers
        r["xmm0"] = z3.Concat(z3.Extract(127, 64, r["xmm0"]), machine.argument)
        r["mxcsr_control"] = z3.BitVecVal(
            MXCSR_MASKED_NO_DAZ_NO_FTZ | rounding_field(machine.rounding) << MXCSR_ROUNDING_SHIFT,
            32)
        for name in FLAGS:
            state.flags[name + DEFINED] = z3.BoolVal(True)
        machine.seed(state, 0, self.return_address(machine))

    def return_address(self, machine):
        return z3.BitVec("return_address0", 64)

    def result(self, state):
        return state.registers["rax"]

    def status_flags_claim(self, initial, final, inexact):
        """MXCSR's exception flags at a return: the caller's, and inexact exactly when
        `inexact` holds (a Bool: the contract's inexact for x); nothing else raised."""
        raised = z3.If(inexact, z3.BitVecVal(MXCSR_INEXACT, 6), z3.BitVecVal(0, 6))
        return final.registers["mxcsr_flags"] == initial.registers["mxcsr_flags"] | raised

    # ---- Decoding and executing ----

    def decode(self, machine, address):
        if address not in self.decoded:
            end = machine.code_end(address)
            code = machine.fetch(address, min(15, end - address))
            self.decoded[address] = decode_one(code, address, self.cs)
        return self.decoded[address]

    def view(self, state):
        """The model's X86State of the machine's state."""
        r = state.registers
        return X86State({name: r[name] for name in GENERAL_REGISTERS}, flags_view(state),
                        [r[f"xmm{n}"] for n in range(16)], mxcsr_view(state), r["x87_control"])

    def store_view(self, view, state):
        store_common_view(view, state, 16)
        state.registers["x87_control"] = view.x87_control

    def step(self, machine, state):
        insn = self.decode(machine, state.pc)
        where = describe(insn)

        def load(address, size, insn_):
            state.registers["rsp"] = view.gpr["rsp"]
            return machine.load(state, address, size, size, where)

        def store(address, value, insn_):
            # The frame's bounds follow the stack pointer of the instruction's
            # own state (a push or call stores below the old one).
            state.registers["rsp"] = view.gpr["rsp"]
            machine.store(state, address, value, value.size() // 8, where)

        def fp_operation(kind, a, b, rounding, insn_):
            # MXCSR's rounding field is the machine's direction (entry puts
            # it there and nothing modelled writes MXCSR's control bits).
            if not z3.eq(z3.simplify(rounding), z3.simplify(machine.rounding)):
                raise NotModelled(where, "MXCSR's rounding field is not the direction of "
                                  "the proof")
            return machine.float_operation(state, kind, a, b, where)

        view = self.view(state)
        def code_address(address, insn_):
            return machine.relative(address, insn_.address, insn_.size)

        flow = execute(insn, view, Environment(load, fp_operation, code_address, store,
                                               machine.runtime))
        self.store_view(view, state)
        return follow(machine, state, flow, insn.address + insn.size, where)


def follow(machine, state, flow, following, where):
    """The machine's states after an instruction whose Flow is flow (following: the
    address of the next instruction, where its text).  A call enters the file's
    own function (symbolic_machine.Machine.enter) and a return leaves it."""
    if flow.kind == "next":
        state.pc = following
        return [state]
    if flow.kind == "jump":
        state.pc = flow.target
        return [state]
    if flow.kind == "call":
        callee = machine.call_target(flow.target, where, site=state.pc, size=following - state.pc)
        if machine.is_routine(callee):
            raise NotModelled(where, f"a call of {callee.names[0]}: the platform's addition "
                              "is the processor's own here")
        return [machine.enter(state, callee, following, flow.return_address, where)]
    if flow.kind == "return":
        if not machine.leave(state, flow.return_address, where):
            state.returned_to = flow.return_address
        return [state]
    successors = []
    for successor, taken in machine.fork(state, flow.condition):
        successor.pc = flow.target if taken else following
        successors.append(successor)
    return successors


Model = X86_64
