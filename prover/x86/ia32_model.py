# SPDX-License-Identifier: MIT
"""The IA-32 instructions that llrint's machine code meets, x87 and SSE2, as Z3 terms.

Decoding is capstone's (CS_ARCH_X86, CS_MODE_32, with detail), checked by
x86.decoding.check as in x86_64_model, whose executor (its operands, flag
computations, condition codes, SSE2 exception flags and the instructions of
both modes) this model runs in 32-bit mode: Executor and IA32State here are
x86_64_model's with the 32-bit register file and address arithmetic, memory
operands and the instructions only this code meets.  The state is the one a
function of the i386 System V ABI can see:

- the eight 32-bit general registers; eip is the executor's address;
- the arithmetic flags CF, PF, AF, ZF, SF and OF, each a value and a
  condition under which it is defined (x86_64_model.Flag): an instruction
  that reads a flag which may be undefined stops the model;
- the eight XMM registers (128 bits) and MXCSR;
- the x87 unit: the control word (16 bits), the six exception flags of the
  status word (bit 0 IE invalid, 1 DE denormal operand, 2 ZE, 3 OE
  overflow, 4 UE underflow, 5 PE inexact), and the register stack as the
  code sees it: st(0), st(1), ... up to its depth, each an 80-bit encoding
  (sign, 15-bit exponent, the explicit integer bit, 63 fraction bits), with
  the number of significand bits the value is known to fit (53 for a value
  loaded from a double or made by an operation at 53 bits of precision, 64
  otherwise).  TOP and the tag word follow from the depth: the stack is
  empty at the entry (the convention), a push tags one more register as
  full, a pop one less, so the depth as at entry is TOP and the tag word as
  at entry.

The x87 semantics, every exception masked (the caller's control word has
bits 5..0 set; fldcw of a word that is not provably so stops the model):

- fld m64 pushes the double exactly (the extended format holds every
  double, subnormals as normal numbers); a NaN is pushed quiet (quiet bit
  set, payload kept), a signalling one raising IE; a subnormal raises DE.
  fld st(i) pushes a copy and raises nothing; fxch st(i) swaps; fstp st(i)
  copies st(0) there and pops, raising nothing;
- fst/fstp m64 round st(0) to double in the direction of the control
  word's rounding field (bits 11..10: 00 to nearest, 01 downward, 10
  upward, 11 toward zero), whatever its precision field: PE when the
  stored value differs from st(0), OE when st(0) is finite beyond the
  largest double after rounding with an unbounded exponent, UE when the
  value rounded with an unbounded exponent is below 2^-1022, nonzero, and
  the store is inexact (tininess after rounding, underflow masked: this
  processor's behaviour, x86_64-hosted i386 runs show it); a NaN is stored
  with the top 52 bits of its fraction, quiet;
- fadd/fsub/fsubr m64 (st(0) = st(0) + m64, st(0) - m64, m64 - st(0)) round
  the exact sum once to the precision field's significand (bits 9..8: 00 24
  bits, 10 53, 11 64; 01 is reserved, and a field that is not provably one
  of the three stops the model) with the extended exponent range (15
  bits), in the rounding field's direction: Z3's fpAdd in FPSort(15, p)
  where both operands fit p bits (st(0)'s known width, the double's 53),
  otherwise the sum rounded to odd at 66 bits and that rounded to p bits,
  which is the same single rounding.  Flags: IE for a signalling NaN
  operand or infinities that cancel, DE for a denormal operand (a subnormal
  double, or an extended denormal) unless an operand is a NaN, OE and UE as
  for the store but against the extended range, PE when the result is
  inexact.  A NaN result is any quiet NaN (the payload the unit picks is not
  part of what is proved);
- fnstcw m16 stores the control word, fldcw m16 loads it; fnop does nothing.

A register that fld m64 loaded from a double d is stored by fst as d
(quieted if a NaN) with no flag, and recorded as d: what the rounding above
gives for such a value in every direction, stated directly so that the
solver need not find that the rounding is exact.

The condition codes C0-C3 of the status word are not modelled: no modelled
instruction reads them, and nothing claims them.

Each x87 or SSE2 addition or subtraction is recorded as an Operation (the
symbolic machine's kind): operands and result as double encodings of the
values the machine holds.  A value that is not exactly a double (an x87
register wider than a double, or beyond its range) is recorded as an unknown
encoding instead, so that no claim about the operations holds by way of a
value the machine does not have.

SSE2: movsd (load, store), movapd, addsd, subsd (x86_64_model's semantics:
MXCSR's rounding field, its flags, masks all set, no DAZ or FTZ), pxor,
movd r32 <- xmm, psrlq xmm by an immediate.

Integer: mov (registers, immediates, memory; 8, 16 and 32 bits), movzx
r32 <- r/m16, cwde, setcc r8, lea, add/sub/cmp/and/or/xor/test, adc, neg, not, shl/shr/sar
by an immediate or cl, shrd by cl, cmovcc, jcc, jmp rel, push/pop r32, ret,
nop, and call rel32 to a routine whose code is straight-line and ends in a
ret to the pushed address, such as __x86.get_pc_thunk.*: the call pushes the
return address in the frame, the routine's instructions run here on the
same state, and its ret pops it (nothing is assumed of what it does).

Assumptions, each checked where it is used or named here:

- the caller's x87 control word masks every exception (bits 5..0 set) and
  its stack is empty (the i386 ABI); its precision field is any value;
- MXCSR's bits 15..6 are those of 0x1F80 with the direction's rounding
  field (x86_64_model's assumption: masked, no DAZ, no FTZ);
- the x87 registers hold canonical encodings (every value the modelled
  instructions make is one);
- no lock, rep, segment or address-size prefix, and an operand-size
  prefix only on the 16-bit integer forms (mov word ptr [esp + 0x30], ax)
  and as the mandatory prefix of an SSE2 form (x86.decoding.check).

Anything else raises symbolic_machine.NotModelled with the address, the
bytes and the instruction.

The semantics (execute, on an IA32State, with an Environment for memory and
the operations) need no executor: ia32_native_check runs them on concrete
states and compares them with this processor.  Model, at the end, is
symbolic_machine's interface to them, with the i386 System V convention.
"""

from dataclasses import dataclass, field

import capstone
import z3
from capstone import x86_const as X

from prover.core.elf_image import ElfError
from prover.core.operation_claims import Operation
from prover.core.symbolic_machine import NotModelled, instruction_text
from prover.x86 import decoding as x86_decoding
from prover.x86 import x86_64_model as x64
from prover.x86.x86_64_model import (FLAGS, Flag, defined_flag, describe, msb,
                                     result_flags, undefined_flag)

FLOAT64 = z3.Float64()
EXTENDED = z3.FPSort(15, 64)

GENERAL_REGISTERS = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")
XMM_COUNT = 8
X87_DEPTH = 8

# The x87 exception flags, in the status word's bits 5..0 (and MXCSR's).
X87_INVALID, X87_DENORMAL, X87_DIVIDE_BY_ZERO = 0x01, 0x02, 0x04
X87_OVERFLOW, X87_UNDERFLOW, X87_INEXACT = 0x08, 0x10, 0x20
X87_MASKS = 0x003F  # control word bits 5..0: every exception masked
X87_ROUNDING_SHIFT = 10
X87_PRECISION_SHIFT = 8
X87_PRECISION_BITS = {0: 24, 2: 53, 3: 64}  # field value 1 is reserved
X87_ROUNDING = {"to-nearest": 0, "downward": 1, "upward": 2, "toward-zero": 3}
ROUNDING_OF_FIELD = x64.ROUNDING_OF_FIELD  # the same encoding as MXCSR's


# ---- Decoding ----

def disassembler():
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    md.detail = True
    return md


def decode_one(code, address, md=None):
    md = md or disassembler()
    for insn in md.disasm(bytes(code[:15]), address, 1):
        x86_decoding.check(insn, 32)
        return insn
    raise NotModelled(instruction_text(address, bytes(code[:15]), "(undecodable)", ""),
                      "capstone decodes no IA-32 instruction here")


form_of = x64.form_of


# ---- Registers ----

@dataclass(frozen=True)
class RegisterPart:
    full: str
    low: int
    bits: int


def _register_parts():
    parts = {}
    legacy = {"eax": ("ax", "al", "ah"), "ecx": ("cx", "cl", "ch"), "edx": ("dx", "dl", "dh"),
              "ebx": ("bx", "bl", "bh"), "esp": ("sp", None, None), "ebp": ("bp", None, None),
              "esi": ("si", None, None), "edi": ("di", None, None)}
    for full, (r16, r8, high8) in legacy.items():
        parts[full] = RegisterPart(full, 0, 32)
        parts[r16] = RegisterPart(full, 0, 16)
        if r8:
            parts[r8] = RegisterPart(full, 0, 8)
            parts[high8] = RegisterPart(full, 8, 8)
    return parts


REGISTER_PARTS = _register_parts()


@dataclass
class X87Entry:
    """One register of the x87 stack: its 80-bit encoding and the significand bits
    its value is known to fit (53 or 64)."""
    bits: object  # BitVec 80
    width: int


@dataclass
class IA32State(x64.X86State):
    """The registers of one path in 32-bit mode, with the x87 unit."""
    x87_exceptions: object = None  # BitVec 6
    x87_stack: list = field(default_factory=list)  # X87Entry, st(0) first

    register_parts = REGISTER_PARTS
    width = 32

    def copy(self):
        return IA32State(dict(self.gpr), dict(self.flags), list(self.xmm), self.mxcsr,
                         self.x87_control, self.x87_exceptions, list(self.x87_stack))


def initial_state(prefix="", mxcsr=None, x87_control=None):
    gpr = {name: z3.BitVec(f"{prefix}{name}", 32) for name in GENERAL_REGISTERS}
    flags = {name: defined_flag(z3.Bool(f"{prefix}{name}")) for name in FLAGS}
    xmm = [z3.BitVec(f"{prefix}xmm{n}", 128) for n in range(XMM_COUNT)]
    return IA32State(gpr, flags, xmm,
                     mxcsr if mxcsr is not None else z3.BitVec(f"{prefix}mxcsr", 32),
                     x87_control if x87_control is not None
                     else z3.BitVec(f"{prefix}x87_control", 16),
                     z3.BitVec(f"{prefix}x87_exceptions", 6))


# ---- The extended format ----

def bit(condition_, value, bits=6):
    return z3.If(condition_, z3.BitVecVal(value, bits), z3.BitVecVal(0, bits))


def extended_value(bits80):
    """The value of a canonical 80-bit encoding (integer bit = exponent nonzero)."""
    d = loaded_double(bits80)
    if d is not None:
        return z3.fpFPToFP(z3.RNE(), z3.fpBVToFP(d, FLOAT64), EXTENDED)  # exact
    return z3.fpBVToFP(z3.Concat(z3.Extract(79, 64, bits80), z3.Extract(62, 0, bits80)),
                       EXTENDED)


def extended_bits(value):
    """The canonical 80-bit encoding of a value that is not a NaN."""
    bits = z3.fpToIEEEBV(value)  # sign, 15 exponent bits, 63 fraction bits
    exponent = z3.Extract(77, 63, bits)
    integer = z3.If(exponent == 0, z3.BitVecVal(0, 1), z3.BitVecVal(1, 1))
    return z3.Concat(z3.Extract(78, 63, bits), integer, z3.Extract(62, 0, bits))


def extended_is_nan(bits80):
    return z3.And(z3.Extract(78, 64, bits80) == 0x7FFF, z3.Extract(62, 0, bits80) != 0)


def extended_signalling(bits80):
    return z3.And(extended_is_nan(bits80), z3.Extract(62, 62, bits80) == 0)


def extended_denormal(bits80):
    return z3.And(z3.Extract(78, 64, bits80) == 0, z3.Extract(63, 0, bits80) != 0)


def double_is_nan(d):
    return z3.And(z3.Extract(62, 52, d) == 0x7FF, z3.Extract(51, 0, d) != 0)


def double_signalling(d):
    return z3.And(double_is_nan(d), z3.Extract(51, 51, d) == 0)


def double_subnormal(d):
    return z3.And(z3.Extract(62, 52, d) == 0, z3.Extract(51, 0, d) != 0)


# The encodings that fld m64 made, by Z3 term: (the encoding, the double).
# A register that holds a double's value stores back to that double exactly
# (quieted if a NaN), in any direction and with no flag, and that is how it
# is stored and recorded: the same value as the general rounding gives,
# without the solver working out that the rounding is exact.
LOADED = {}


def loaded_double(bits80):
    found = LOADED.get(bits80.get_id())
    return found[1] if found is not None and found[0].eq(bits80) else None


def quieted(d):
    return z3.If(double_is_nan(d), d | 1 << 51, d)


def double_to_extended(d):
    """fld m64: (the 80-bit encoding, the exception flags raised)."""
    quiet_nan = z3.Concat(z3.Extract(63, 63, d), z3.BitVecVal(0x7FFF, 15), z3.BitVecVal(3, 2),
                          z3.Extract(50, 0, d), z3.BitVecVal(0, 11))
    # Every double is a value of the extended format: the conversion is exact.
    ordinary = extended_bits(z3.fpFPToFP(z3.RNE(), z3.fpBVToFP(d, FLOAT64), EXTENDED))
    bits80 = z3.simplify(z3.If(double_is_nan(d), quiet_nan, ordinary))
    LOADED[bits80.get_id()] = (bits80, d)
    raised = bit(double_signalling(d), X87_INVALID) | bit(double_subnormal(d), X87_DENORMAL)
    return bits80, raised


def wide_sort(bits):
    """Two more exponent bits: no value of the narrower format rounds out of its
    range there, so its rounding is the rounding with an unbounded exponent."""
    return z3.FPSort(17, bits) if bits <= 64 else None


def range_flags(exact_wide, rounded_inexact, finite, largest, smallest_normal):
    """OE and UE (masked) of a value rounded with an unbounded exponent (exact_wide)."""
    overflow = z3.And(finite, z3.fpGT(z3.fpAbs(exact_wide), largest))
    tiny = z3.And(z3.Not(z3.fpIsZero(exact_wide)), z3.fpLT(z3.fpAbs(exact_wide),
                                                            smallest_normal))
    underflow = z3.And(finite, tiny, rounded_inexact)
    return bit(overflow, X87_OVERFLOW) | bit(underflow, X87_UNDERFLOW)


def fp_constant(value, sort):
    return z3.fpFPToFP(z3.RNE(), z3.FPVal(value, z3.FPSort(17, 113)), sort)


def extended_to_double(bits80, rounding):
    """fst m64: (the double encoding stored, the exception flags raised)."""
    d = loaded_double(bits80)
    if d is not None:
        return z3.simplify(quieted(d)), z3.BitVecVal(0, 6)
    value = extended_value(bits80)
    nan = extended_is_nan(bits80)
    quiet = z3.Concat(z3.Extract(79, 79, bits80), z3.BitVecVal(0x7FF, 11), z3.BitVecVal(1, 1),
                      z3.Extract(61, 11, bits80))
    rounded = z3.fpFPToFP(rounding, value, FLOAT64)
    stored = z3.If(nan, quiet, z3.fpToIEEEBV(rounded))
    up, down = z3.fpFPToFP(z3.RTP(), value, FLOAT64), z3.fpFPToFP(z3.RTN(), value, FLOAT64)
    inexact = z3.And(z3.Not(nan), z3.Not(z3.fpEQ(up, down)))
    wide = wide_sort(53)
    exact_wide = z3.fpFPToFP(rounding, value, z3.FPSort(17, 53))
    finite = z3.And(z3.Not(nan), z3.Not(z3.fpIsInf(value)))
    raised = (bit(extended_signalling(bits80), X87_INVALID)
              | range_flags(exact_wide, inexact, finite,
                            fp_constant(1.7976931348623157e308, wide),
                            fp_constant(2.0 ** -1022, wide))
              | bit(inexact, X87_INEXACT))
    return z3.simplify(stored), raised


def as_double(bits80):
    """(encoding, Bool): the double of an x87 value, and that the value is exactly it."""
    d = loaded_double(bits80)
    if d is not None:
        return z3.simplify(quieted(d)), z3.BoolVal(True)
    value = extended_value(bits80)
    rounded = z3.fpFPToFP(z3.RNE(), value, FLOAT64)
    exact = z3.Or(extended_is_nan(bits80),
                  z3.fpEQ(z3.fpFPToFP(z3.RNE(), rounded, EXTENDED), value))
    encoding, _ = extended_to_double(bits80, z3.RNE())
    return encoding, exact


def x87_field(control, shift):
    return z3.simplify(z3.Extract(shift + 1, shift, control))


def x87_rounding(control):
    """The x87 rounding field numbers the directions as MXCSR's does."""
    return x64.rounding_of(x87_field(control, X87_ROUNDING_SHIFT))


def x87_arithmetic(kind, a80, a_width, b_double, control, new_nan, insn):
    """fadd/fsub/fsubr m64 on st(0): (the 80-bit result, its known width, the flags
    raised, and its value rounded once to the precision field's significand
    in the wider exponent range where both operands fit it, else None)."""
    precision_field = x87_field(control, X87_PRECISION_SHIFT)
    if not z3.is_bv_value(precision_field) or precision_field.as_long() not in X87_PRECISION_BITS:
        raise NotModelled(describe(insn), "the precision field of the control word is not "
                          f"provably one of 24, 53 or 64 bits ({precision_field})")
    p = X87_PRECISION_BITS[precision_field.as_long()]
    rounding = x87_rounding(control)
    narrow, wide = z3.FPSort(15, p), wide_sort(p)
    b80, _ = double_to_extended(b_double)
    a, b = extended_value(a80), extended_value(b80)
    apply = {"add": z3.fpAdd, "sub": z3.fpSub,
             "subr": lambda mode, u, v: z3.fpSub(mode, v, u)}[kind]
    if max(a_width, 53) <= p:
        # Both operands fit p bits: converting them is exact, and fpAdd
        # rounds the exact sum once to p bits in the extended range.
        an, bn = (z3.fpFPToFP(z3.RNE(), v, narrow) for v in (a, b))
        result = apply(rounding, an, bn)
    else:
        an, bn = None, None
        result = rounded_once(apply, rounding, a, b, narrow)
    nan_operand = z3.Or(z3.fpIsNaN(a), z3.fpIsNaN(b))
    opposite = (z3.fpIsNegative(a) != z3.fpIsNegative(b)) if kind == "add" else \
        (z3.fpIsNegative(a) == z3.fpIsNegative(b))
    invalid = z3.Or(extended_signalling(a80), double_signalling(b_double),
                    z3.And(z3.fpIsInf(a), z3.fpIsInf(b), opposite))
    denormal = z3.And(z3.Not(nan_operand), z3.Or(extended_denormal(a80),
                                                  double_subnormal(b_double)))
    if an is not None:
        up, down = apply(z3.RTP(), an, bn), apply(z3.RTN(), an, bn)
        exact_wide = apply(rounding, *(z3.fpFPToFP(z3.RNE(), v, wide) for v in (a, b)))
    else:
        up, down = (rounded_once(apply, mode, a, b, narrow) for mode in (z3.RTP(), z3.RTN()))
        exact_wide = rounded_once(apply, rounding, a, b, wide)
    inexact = z3.And(z3.Not(z3.fpIsNaN(up)), z3.Not(z3.fpEQ(up, down)))
    finite = z3.And(z3.Not(nan_operand), z3.Not(z3.fpIsInf(a)), z3.Not(z3.fpIsInf(b)))
    largest = z3.fpFPToFP(z3.RNE(), largest_finite(narrow), wide)
    smallest_normal = z3.fpFPToFP(z3.RNE(), smallest_normal_of(narrow), wide)
    raised = (bit(invalid, X87_INVALID) | bit(denormal, X87_DENORMAL)
              | range_flags(exact_wide, inexact, finite, largest, smallest_normal)
              | bit(inexact, X87_INEXACT))
    nan = new_nan()
    bits80 = z3.If(z3.fpIsNaN(result), nan,
                   extended_bits(z3.fpFPToFP(z3.RNE(), result, EXTENDED)))
    return z3.simplify(bits80), p, z3.simplify(raised), (result if an is not None else None)


# Round to odd: the exact sum truncated to ODD_BITS significand bits, its
# last bit set when anything was cut off.  Rounding that to p <= ODD_BITS - 2
# bits, in any direction, is rounding the exact sum to p bits once (Boldo and
# Melquiond's theorem); 17 exponent bits keep every sum of two extended
# values normal there.
ODD_BITS = 66
ODD_SORT = z3.FPSort(17, ODD_BITS)


def rounded_once(apply, rounding, a, b, target):
    """apply(a, b) (extended values) rounded once to the target sort."""
    a_odd, b_odd = (z3.fpFPToFP(z3.RNE(), v, ODD_SORT) for v in (a, b))
    truncated = apply(z3.RTZ(), a_odd, b_odd)
    cut = z3.And(z3.Not(z3.fpIsNaN(truncated)),
                 z3.Not(z3.fpEQ(apply(z3.RTP(), a_odd, b_odd), apply(z3.RTN(), a_odd, b_odd))))
    # Cut implies a nonzero finite sum, never below the odd sort's normal range.
    odd = z3.fpBVToFP(z3.fpToIEEEBV(truncated) | 1, ODD_SORT)
    # Uncut, the sum is exact there, a zero with the sign of the direction.
    exact = apply(rounding, a_odd, b_odd)
    return z3.fpFPToFP(rounding, z3.If(cut, odd, exact), target)


def largest_finite(sort):
    # The largest exponent below all ones, every fraction bit set.
    eb, sb = sort.ebits(), sort.sbits()
    return z3.fpBVToFP(z3.BitVecVal(((1 << eb) - 2) << (sb - 1) | ((1 << (sb - 1)) - 1),
                                    eb + sb), sort)


def smallest_normal_of(sort):
    eb, sb = sort.ebits(), sort.sbits()
    return z3.fpBVToFP(z3.BitVecVal(1 << (sb - 1), eb + sb), sort)


def quiet_nan_condition(bits80):
    """What a fresh NaN result of an x87 operation is assumed to be: a quiet NaN."""
    return z3.And(z3.Extract(78, 64, bits80) == 0x7FFF, z3.Extract(63, 62, bits80) == 3)


# ---- Execution ----

Flow = x64.Flow
SHIFTS = x64.SHIFTS


@dataclass
class Environment:
    """What an instruction needs beyond the registers.

    load(address, size, insn) -> BitVec(8*size), store(address, value, insn):
    memory (the executor's model checks each access);
    record(kind, a, b, result, insn, rounded=None): an addition or subtraction,
    as doubles; rounded is (its value, the rounding) where it is rounded once:
    SSE2's IEEE value, whose encoding result is (any NaN for a NaN), or x87's
    rounded to the precision field's significand with its own exponent range;
    new_nan(bits, condition) -> a fresh term that condition(term) holds of
    (a NaN result: any NaN of that kind);
    unknown(bits) -> a fresh term of which nothing is known;
    code_address(address) -> BitVec 32: where the file's byte at address (an
    int) is when it runs, the return address a call pushes;
    correction(insn, offset) -> BitVec 32: how much more the relocated field at
    offset of insn holds when the object's pieces lie where a link puts them
    (symbolic_machine.Machine.correction; 0 where there is none).
    """
    load: object
    store: object
    record: object
    new_nan: object
    unknown: object
    code_address: object
    correction: object


class Executor(x64.Executor):
    """x86_64_model's executor in 32-bit mode: the eight 32-bit registers, memory
    operands (with a relocated displacement or immediate), adc, shrd, push, pop,
    call rel32, the x87 unit, and the SSE2 forms that the 64-bit model lacks."""

    width = 32
    stack_pointer = "esp"
    memory_operands = True
    instructions = {
        **x64.BOTH_MODES,
        X.X86_INS_MOVZX: ("movzx",), X.X86_INS_CWDE: ("cwde",), X.X86_INS_ADC: ("adc",), X.X86_INS_SHRD: ("shrd",),
        X.X86_INS_PUSH: ("push",), X.X86_INS_POP: ("pop",), X.X86_INS_CALL: ("call",),
        X.X86_INS_FLD: ("fld",), X.X86_INS_FST: ("fst",), X.X86_INS_FSTP: ("fst",),
        X.X86_INS_FXCH: ("fxch",), X.X86_INS_FADD: ("x87_arithmetic", "add"),
        X.X86_INS_FSUB: ("x87_arithmetic", "sub"), X.X86_INS_FSUBR: ("x87_arithmetic", "subr"),
        X.X86_INS_FNOP: ("fnop",), X.X86_INS_FNSTCW: ("fnstcw",), X.X86_INS_FLDCW: ("fldcw",),
        X.X86_INS_PXOR: ("pxor",), X.X86_INS_MOVD: ("movd",), X.X86_INS_PSRLQ: ("psrlq",),
    }

    # -- operands --

    def address(self, op):
        """base + index * scale + disp, 32 bits."""
        mem = op.mem
        if mem.segment != 0:
            self.fail("a segment override is not modelled")
        total = z3.BitVecVal(mem.disp % (1 << 32), 32) + self.relocated(self.insn.disp_offset, 32)
        for register, scale in ((mem.base, 1), (mem.index, mem.scale)):
            if register == 0:
                continue
            name = self.insn.reg_name(register)
            if name not in GENERAL_REGISTERS:
                self.fail(f"address register {name} is not modelled")
            total = total + self.state.read(name) * scale
        return z3.simplify(total)

    def immediate(self, op, bits):
        return super().immediate(op, bits) + self.relocated(self.insn.imm_offset, bits)

    def relocated(self, offset, bits):
        """The correction of a relocated displacement or immediate at offset (0 where
        the instruction has none there); only a 32-bit one is modelled."""
        if not offset:
            return z3.BitVecVal(0, bits)
        correction = z3.simplify(self.env.correction(self.insn, offset))
        if bits != 32 and not (z3.is_bv_value(correction) and correction.as_long() == 0):
            self.fail(f"a relocated field of {bits} bits")
        return correction if bits == 32 else z3.BitVecVal(0, bits)

    # -- integer instructions --

    def movzx(self):
        dest, src = self.ops("reg", "reg|mem")
        if dest.size != 4 or src.size not in (1, 2):
            self.fail(f"operand form {form_of(self.insn)} is not modelled")
        self.write(dest, z3.ZeroExt(32 - src.size * 8, self.value(src)))
        return Flow("next")

    def cwde(self):
        """cwde (0x98 without an operand-size prefix): eax = ax sign-extended."""
        self.ops()
        if self.opcode[0] != 0x98 or 0x66 in self.insn.prefix:
            self.fail("only cwde (ax to eax) is modelled")
        self.state.write("eax", z3.SignExt(16, self.state.read("ax")))
        return Flow("next")

    def adc(self):
        dest, src = self.ops("reg|mem", "reg|imm|mem")
        a, b = self.value(dest), self.value(src, dest.size * 8)
        width = a.size()
        carry_in = z3.If(self.state.flag("cf", self.insn), z3.BitVecVal(1, width + 1),
                         z3.BitVecVal(0, width + 1))
        total = z3.ZeroExt(1, a) + z3.ZeroExt(1, b) + carry_in
        r = z3.Extract(width - 1, 0, total)
        flags = result_flags(r)
        flags["cf"] = defined_flag(z3.Extract(width, width, total) == 1)
        flags["of"] = defined_flag(z3.And(msb(a) == msb(b), msb(r) != msb(a)))
        flags["af"] = x64.adjust(a, b, r)
        self.write(dest, r)
        self.set_flags(flags)
        return Flow("next")

    def shrd(self):
        dest, src, count_op = self.ops("reg|mem", "reg", "reg|imm")
        if dest.size != 4:
            self.fail("a 16-bit shrd is not modelled")
        a, b = self.value(dest), self.value(src)
        count = self.count(count_op)
        # The 64 bits src:dest move right by count; the low 32 are the result.
        r = z3.Extract(31, 0, z3.LShR(z3.Concat(b, a), z3.ZeroExt(32, count)))
        carry = z3.Extract(0, 0, z3.LShR(a, count - 1)) == 1
        self.write(dest, r)
        new = result_flags(r)
        new["cf"] = defined_flag(carry)
        new["of"] = Flag(msb(r) != msb(a), count == 1)  # defined for a count of 1 only
        new["af"] = undefined_flag()
        self.keep_flags_if(count == 0, new)
        return Flow("next")

    # push, pop, call and leave: the 64-bit executor's, at this mode's width.

    def pushed_address(self, following):
        return self.env.code_address(following)

    # -- the x87 unit --

    def modrm_reg(self):
        return (self.insn.modrm >> 3) & 7

    def expect(self, opcode, reg=None, register_form=None):
        """The opcode byte, the ModRM reg field and the operand kind the handler models."""
        register = self.insn.modrm >> 6 == 3
        if self.opcode[0] != opcode or (reg is not None and self.modrm_reg() != reg) \
                or (register_form is not None and register != register_form):
            self.fail(f"the x87 form {form_of(self.insn)} is not modelled")
        return register

    def st_index(self, op):
        name = self.reg_name(op)  # "st(i)"
        return int(name[3:-1])

    def st(self, index):
        if index >= len(self.state.x87_stack):
            self.fail(f"reads st({index}) with {len(self.state.x87_stack)} registers on the "
                      "x87 stack: a stack underflow, not modelled")
        return self.state.x87_stack[index]

    def push_x87(self, entry):
        if len(self.state.x87_stack) == X87_DEPTH:
            self.fail("a push onto a full x87 stack: a stack overflow, not modelled")
        self.state.x87_stack.insert(0, entry)

    def pop_x87(self):
        self.st(0)
        self.state.x87_stack.pop(0)

    def raise_x87(self, raised):
        self.state.x87_exceptions = z3.simplify(self.state.x87_exceptions | raised)

    def fld(self):
        if self.opcode[0] == 0xD9:
            self.expect(0xD9, 0, True)
            (src,) = self.ops("st")
            self.push_x87(self.st(self.st_index(src)))  # no exception from a register
            return Flow("next")
        self.expect(0xDD, 0, False)
        (src,) = self.ops("mem")
        bits80, raised = double_to_extended(self.value(src))
        self.raise_x87(raised)
        self.push_x87(X87Entry(bits80, 53))
        return Flow("next")

    def fst(self):
        pop = self.insn.id == X.X86_INS_FSTP
        if self.insn.modrm >> 6 == 3:
            # fstp st(i): st(0) copied there, then popped; no exception.
            self.expect(0xDD, 3, True)
            (dest,) = self.ops("st")
            index = self.st_index(dest)
            self.st(index)
            self.state.x87_stack[index] = self.st(0)
            self.pop_x87()
            return Flow("next")
        self.expect(0xDD, 3 if pop else 2, False)
        (dest,) = self.ops("mem")
        stored, raised = extended_to_double(self.st(0).bits, x87_rounding(self.state.x87_control))
        self.write(dest, stored)
        self.raise_x87(raised)
        if pop:
            self.pop_x87()
        return Flow("next")

    def fxch(self):
        self.expect(0xD9, 1, True)
        (other,) = self.ops("st")
        index = self.st_index(other)
        top, there = self.st(0), self.st(index)
        self.state.x87_stack[0], self.state.x87_stack[index] = there, top
        return Flow("next")

    def fnop(self):
        self.expect(0xD9, 2, True)
        return Flow("next")

    def fnstcw(self):
        self.expect(0xD9, 7, False)
        (dest,) = self.ops("mem")
        self.write(dest, self.state.x87_control)
        return Flow("next")

    def fldcw(self):
        self.expect(0xD9, 5, False)
        (src,) = self.ops("mem")
        control = self.value(src)
        masks = z3.simplify(control & X87_MASKS)
        if not (z3.is_bv_value(masks) and masks.as_long() == X87_MASKS):
            self.fail("loads a control word that does not provably mask every exception: "
                      "an unmasked exception is not modelled")
        self.state.x87_control = control
        return Flow("next")

    def x87_arithmetic(self, kind):
        self.expect(0xDC, {"add": 0, "sub": 4, "subr": 5}[kind], False)
        (src,) = self.ops("mem")
        top = self.st(0)
        b = self.value(src)
        bits80, width, raised, value = x87_arithmetic(
            kind, top.bits, top.width, b, self.state.x87_control,
            lambda: self.env.new_nan(80, quiet_nan_condition), self.insn)
        operands = (self.double_of(top.bits), b)
        rounded = None if value is None else (value, x87_rounding(self.state.x87_control))
        # fsubr: st(0) = m64 - st(0), the operands the other way round.
        self.record("sub" if kind == "subr" else kind,
                    *(operands[::-1] if kind == "subr" else operands), self.double_of(bits80),
                    rounded)
        self.state.x87_stack[0] = X87Entry(bits80, width)
        self.raise_x87(raised)
        return Flow("next")

    def double_of(self, bits80):
        """The double an x87 value is, or an unknown encoding where it is none."""
        encoding, exact = as_double(bits80)
        return z3.simplify(z3.If(exact, encoding, self.env.unknown(64)))

    def record(self, kind, a, b, result, rounded=None):
        self.env.record(kind, a, b, result, self.insn, rounded)

    # -- SSE2 --

    def sse_result(self, kind, a, b, rounding):
        nan = self.env.new_nan(64, lambda t: z3.fpIsNaN(z3.fpBVToFP(t, FLOAT64)))
        value = x64.ieee_value(kind, a, b, rounding)
        result = z3.simplify(z3.If(z3.fpIsNaN(value), nan, z3.fpToIEEEBV(value)))
        self.record(kind, a, b, result, (value, rounding))
        return result

    def pxor(self):
        dest, src = self.ops("xmm", "xmm")
        self.write(dest, self.value(dest) ^ self.value(src))
        return Flow("next")

    def movd(self):
        dest, src = self.ops("reg|xmm", "reg|xmm")
        if dest.type == X.X86_OP_REG and self.reg_name(dest) in GENERAL_REGISTERS \
                and self.reg_name(src).startswith("xmm") and self.opcode[:2] == [0x0F, 0x7E]:
            self.write(dest, z3.Extract(31, 0, self.value(src)))  # the low 32 bits
        else:
            self.fail("only movd r32, xmm is modelled")
        return Flow("next")

    def psrlq(self):
        dest, count = self.ops("xmm", "imm")
        if self.opcode[:2] != [0x0F, 0x73] or self.modrm_reg() != 2:
            self.fail("only psrlq xmm, imm8 is modelled")
        value, places = self.value(dest), count.imm & 0xFF
        # Each 64-bit half moves right; a count above 63 clears it.
        halves = [z3.LShR(z3.Extract(high, high - 63, value), places) if places < 64
                  else z3.BitVecVal(0, 64) for high in (127, 63)]
        self.write(dest, z3.Concat(halves))
        return Flow("next")


def execute(insn, state, env):
    """Runs one instruction on state (changed in place); returns its Flow."""
    x86_decoding.check(insn, 32)
    return Executor(insn, state, env).run()


# ---- The model that symbolic_machine drives ----
#
# The i386 System V convention as Debian builds it: at the entry [esp] is the
# return address and x is at [esp + 4] (low word first); esp + 4 is a
# multiple of 16 (esp = 12 mod 16); the result returns in edx:eax (eax the
# low word); ebx, esi, edi, ebp and esp are callee-saved and ret pops only
# the return address (the caller removes the argument); there is no red zone.
# The x87 stack is empty at the entry and must be empty at the return (the
# result is no float); the x87 control word and MXCSR's control bits are
# callee-saved, the exception flags of both are status the function may
# raise.
#
# In the machine's state: MXCSR is "mxcsr_control" (every bit but 5..0) and
# "mxcsr_flags"; the x87 unit is "x87_control", "x87_exceptions" (the status
# word's bits 5..0), "x87_depth" (concrete) and st0..st7 with their known
# widths st0_width..st7_width (concrete).  At the entry MXCSR's control part
# is that of a caller in the proof's direction (0x1F80 and the direction's
# rounding field); the x87 control word has its rounding field at the
# proof's direction, every exception masked (bits 5..0 set), and every other
# bit unknown, the precision field included: the code must set the
# precision it needs itself.  The caller's exception flags are unknown.

DEFINED = x64.DEFINED
STACK_REGISTERS = tuple(f"st{k}" for k in range(X87_DEPTH))
WIDTH_REGISTERS = tuple(f"st{k}_width" for k in range(X87_DEPTH))

# How many instructions a called routine may run before its ret.
CALLED_ROUTINE_STEPS = 32


class IA32:
    name = "IA-32 System V (x87 and SSE2)"
    registers = (GENERAL_REGISTERS + tuple(f"xmm{n}" for n in range(XMM_COUNT))
                 + ("mxcsr_control", "mxcsr_flags", "x87_control", "x87_exceptions",
                    "x87_depth") + STACK_REGISTERS + WIDTH_REGISTERS)
    register_bits = {**{f"xmm{n}": 128 for n in range(XMM_COUNT)}, "mxcsr_control": 32,
                     "mxcsr_flags": 6, "x87_control": 16, "x87_exceptions": 6, "x87_depth": 4,
                     **{name: 80 for name in STACK_REGISTERS},
                     **{name: 8 for name in WIDTH_REGISTERS}}
    pointer_bits = 32
    flags = FLAGS + tuple(name + DEFINED for name in FLAGS)
    stack_pointer = "esp"
    stack_alignment = (16, 12)  # esp + 4 is 16-byte aligned at the entry
    incoming_bytes = 12  # the return address and x
    red_zone = 0
    callee_saved = ("ebx", "esi", "edi", "ebp")
    # x87_depth as at entry (0): TOP and the tag word as at entry.
    preserved_state = ("mxcsr_control", "x87_control", "x87_depth")
    sp_at_return = 4  # ret has popped the return address

    def __init__(self):
        self.cs = disassembler()
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        r = state.registers
        r["mxcsr_control"] = z3.BitVecVal(
            x64.MXCSR_MASKED_NO_DAZ_NO_FTZ
            | x64.rounding_field(machine.rounding) << x64.MXCSR_ROUNDING_SHIFT, 32)
        caller = r["x87_control"]
        r["x87_control"] = z3.Concat(z3.Extract(15, 12, caller),
                                     z3.BitVecVal(x64.rounding_field(machine.rounding), 2),
                                     z3.Extract(9, 6, caller), z3.BitVecVal(X87_MASKS, 6))
        r["x87_depth"] = z3.BitVecVal(0, 4)
        for name in FLAGS:
            state.flags[name + DEFINED] = z3.BoolVal(True)
        machine.seed(state, 0, self.return_address(machine))
        machine.seed(state, 4, machine.argument)

    def return_address(self, machine):
        return z3.BitVec("return_address0", 32)

    def result(self, state):
        return z3.Concat(state.registers["edx"], state.registers["eax"])

    def status_flags_claim(self, initial, final, inexact):
        """The x87 status word's and MXCSR's exception flags at a return: each the
        caller's with at most inexact added, inexact added to one of them when
        `inexact` holds, and both as the caller's otherwise."""
        units = [(final.registers[name], initial.registers[name])
                 for name in ("x87_exceptions", "mxcsr_flags")]
        inexact_bit = z3.BitVecVal(X87_INEXACT, 6)
        only_inexact = [now == before | (now & inexact_bit) for now, before in units]
        raised = z3.Or([now & inexact_bit != 0 for now, _ in units])
        unchanged = z3.And([now == before for now, before in units])
        return z3.And(only_inexact + [z3.If(inexact, raised, unchanged)])

    def status_flags_text(self, initial, final, value):
        """The exception flags of both units at the entry and at the return, for a
        counterexample (value: a term's number in the counterexample)."""
        names = ("invalid", "denormal", "divide-by-zero", "overflow", "underflow", "inexact")
        lines = []
        for register, unit in (("x87_exceptions", "x87 status word"), ("mxcsr_flags", "MXCSR")):
            before, after = value(initial.registers[register]), value(final.registers[register])
            raised = [name for k, name in enumerate(names) if (after & ~before) >> k & 1]
            cleared = [name for k, name in enumerate(names) if (before & ~after) >> k & 1]
            lines.append(f"{unit} exception flags: 0x{before:02x} at entry, 0x{after:02x} at "
                         f"the return (raised: {', '.join(raised) or 'none'}"
                         f"{'; cleared: ' + ', '.join(cleared) if cleared else ''})")
        return lines

    # ---- Decoding and executing ----

    def decode(self, machine, address, end=None):
        if address not in self.decoded:
            start = machine.function.address
            if end is None and (start <= address < start + machine.function.size
                                or address in machine.routines):
                end = machine.code_end(address)
            elif end is None and any(r.address <= address < r.address + r.size
                                     for r in machine.routines.values()):
                end = machine.code_end(address)
            elif end is None:
                # A called routine's instruction: bounded by its section.
                section = machine.image.section_at(address)
                end = section.address + section.size if section else address + 1
            code = machine.fetch(address, min(15, end - address))
            self.decoded[address] = decode_one(code, address, self.cs)
        return self.decoded[address]

    def view(self, state):
        r = state.registers
        depth = z3.simplify(r["x87_depth"]).as_long()
        stack = [X87Entry(r[STACK_REGISTERS[k]], z3.simplify(r[WIDTH_REGISTERS[k]]).as_long())
                 for k in range(depth)]
        return IA32State({name: r[name] for name in GENERAL_REGISTERS}, x64.flags_view(state),
                         [r[f"xmm{n}"] for n in range(XMM_COUNT)], x64.mxcsr_view(state),
                         r["x87_control"], r["x87_exceptions"], stack)

    def store_view(self, view, state):
        x64.store_common_view(view, state, XMM_COUNT)
        r = state.registers
        r["x87_control"] = z3.simplify(view.x87_control)
        r["x87_exceptions"] = view.x87_exceptions
        r["x87_depth"] = z3.BitVecVal(len(view.x87_stack), 4)
        for k, entry in enumerate(view.x87_stack):
            r[STACK_REGISTERS[k]] = entry.bits
            r[WIDTH_REGISTERS[k]] = z3.BitVecVal(entry.width, 8)

    def environment(self, machine, state, view, where):
        # The frame's bounds follow the stack pointer of the instruction's own
        # state (a push stores below the old one, a called routine runs on the view).
        def load(address, size, insn):
            state.registers["esp"] = view.gpr["esp"]
            return machine.load(state, address, size, size, where())

        def store(address, value, insn):
            state.registers["esp"] = view.gpr["esp"]
            machine.store(state, address, value, value.size() // 8, where())

        def record(kind, a, b, result, insn, rounded=None):
            # The operation's value, where it is rounded in the proof's
            # direction: an SSE2 operation's IEEE value, or x87's rounded
            # once to its precision (a wider exponent: rounding_cut's lemma
            # relates it to the double's).
            value = None
            if rounded is not None and z3.eq(z3.simplify(rounded[1]),
                                             z3.simplify(machine.rounding)):
                value = rounded[0]
            state.operations.append(Operation(kind, machine.condition(state), (a, b), result,
                                              where(), instruction=True, ieee_value=value))

        def new_nan(bits, condition_):
            nan = machine.fresh("nan", bits)
            machine.assume(condition_(nan))
            return nan

        return Environment(load, store, record, new_nan, lambda bits: machine.fresh("value", bits),
                           machine.runtime,
                           lambda insn, offset: machine.correction(insn.address, insn.size,
                                                                   offset))

    def step(self, machine, state):
        insn = self.decode(machine, state.pc)
        current = [describe(insn)]
        view = self.view(state)
        env = self.environment(machine, state, view, lambda: current[0])
        flow = execute(insn, view, env)
        following = insn.address + insn.size
        if flow.kind == "call" and not self.followed(machine, flow, insn):
            # Not a function the core enters (a weak or COMDAT routine such
            # as the PIC thunk): run here if it is straight-line code.
            self.run_called(machine, view, env, flow, current)
            flow = Flow("next")
        self.store_view(view, state)
        return x64.follow(machine, state, flow, following, current[0])

    @staticmethod
    def followed(machine, flow, insn):
        """Whether the core enters the call's target (a local function of the file)."""
        try:
            callee = machine.image.call_target(flow.target, site=insn.address, size=insn.size)
            machine.image.followed_routine(callee)
        except ElfError:
            return False
        return True

    def run_called(self, machine, view, env, flow, current):
        """A called routine's instructions, straight-line to its ret, on the same state."""
        call_text = current[0]
        section = machine.image.section_at(flow.target)
        if section is None:
            raise NotModelled(call_text, f"a call to 0x{flow.target:x}, where there is no code")
        pc = flow.target
        for _ in range(CALLED_ROUTINE_STEPS):
            insn = self.decode(machine, pc, section.address + section.size)
            current[0] = f"{describe(insn)} (called from {call_text})"
            inner = execute(insn, view, env)
            if inner.kind == "next":
                pc = insn.address + insn.size
                continue
            if inner.kind == "return":
                returned = machine.file_address(inner.return_address)
                if returned is None or returned != machine.file_address(flow.return_address):
                    raise NotModelled(current[0], "the called routine does not return to the "
                                      "address its call pushed")
                current[0] = call_text
                return
            raise NotModelled(current[0], "a branch, call or return in a called routine: only "
                              "straight-line routines are followed")
        raise NotModelled(call_text, f"the called routine runs more than {CALLED_ROUTINE_STEPS} "
                          "instructions")


Model = IA32
