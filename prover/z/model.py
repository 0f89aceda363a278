# SPDX-License-Identifier: MIT
"""z/Architecture (Debian s390x) code under the s390x ELF ABI, for symbolic_machine.

Decoding is the model's own, from the instruction's bytes: the length from
the two top bits of the first byte, the operation from the opcode bytes of
its format, and every register, mask, displacement and immediate from the
format's fields (DECODERS: the instructions below, each with its format).
capstone (CS_ARCH_SYSZ, big-endian) disassembles the same bytes too, and its
mnemonic must be the model's (or, for the branch and load-on-condition
forms, one of its extended mnemonics): a byte that the two read differently
stops the model.  capstone's text names the instruction in every error.

The state is what a function of the ABI can see:

- the sixteen 64-bit general registers r0-r15;
- the sixteen 64-bit floating-point registers f0-f15 (the left halves of
  the vector registers; no vector instruction is modelled);
- the condition code, "cc", two bits;
- the floating-point control register FPC as two registers: "fpc_flags",
  its IEEE flags byte (FPC bits 8-15; invalid 0x80, divide-by-zero 0x40,
  overflow 0x20, underflow 0x10, inexact 0x08, quantum 0x04), and
  "fpc_control", the other 24 bits with the flags byte zero: the IEEE masks
  (bits 0-7, same layout as the flags byte), the data-exception code DXC
  (bits 16-23), the DFP rounding mode (bits 25-27) and the BFP rounding
  mode (bits 29-31: 0 to nearest, 1 toward zero, 2 upward, 3 downward,
  7 prepare for shorter precision).

The access registers, the PSW's other fields and the vector registers'
right halves are not in the state: no modelled instruction reads or writes
them, so they are as at entry wherever the model runs.

The instructions (32-bit forms write bits 32-63 of the register, the low
word, and keep bits 0-31):

  lgdr ldgr                   64-bit moves between a general and a
                              floating-point register
  ld std lg stg               8-byte loads and stores, base + index +
                              displacement (12-bit unsigned or 20-bit signed)
  l st llgf mvi mvhi          4-byte loads and stores (llgf zero-extends),
                              a byte and a sign-extended halfword immediate
                              stored (SI, SIL)
  stmg lmg                    r1 to r3 (modulo 16) stored and loaded, a
                              doubleword each (lmg reads all before it
                              writes any: its base may be among them)
  lay larl                    address arithmetic (lay reads no memory)
  lr lgr llgfr lgfr llcr      register and immediate loads (lgfr
  lhi lghi llilh              sign-extends the low word, llcr zero-extends
                              the low byte into the low word)
  sr ahi ahik aghik alfi alcr arithmetic, setting cc (signed: 0 zero, 1
  slfi lcgr ltr               negative, 2 positive, 3 overflow; logical:
                              carry/borrow and zero, as the architecture
                              numbers them; alcr's carry in is cc 2 or 3)
  chi clfi clr                signed and logical comparisons
  ogr xilf                    OR, XOR, cc 0 for a zero result, else 1
  oihh nihh oilh nilh         OR / AND into bits 0-15 (32-47), cc from those
                              16 bits
  risbg rosbg                 rotate, then insert / OR the selected bits
                              (risbg's cc: the 64-bit result's sign;
                              rosbg's: the selected bits of the result)
  srl sll srlk sllk srlg sllg logical shifts by the low 6 bits of the
                              second-operand address; a 32-bit shift by 32
                              or more gives 0
  locr                        the load on condition of the mask
  brc bcr                     branches on the cc mask; bcr to a register is
                              a return to that register's value (the abi
                              claim proves it is r14 at entry), bcr with
                              r2 = 0 a no-op
  brasl                       a call of the file's own local function (the
                              core follows it; r1 the return address), whose
                              bcr returns into the caller
  adb sdb adbr sdbr           BFP add and subtract long, f1 op the
                              doubleword in memory (adbr, sdbr: op f2)

adb/sdb are IEEE binary64 addition and subtraction rounded in the direction
of FPC's BFP rounding mode, which must be 0-3 and the proof's direction
(7, round to prepare for shorter precision, stops the model).  The result
is the IEEE result's encoding, a NaN result any NaN encoding (as
symbolic_machine's float_operation gives it); the cc is 0 for a zero, 1 for
a negative, 2 for a positive result, 3 for a NaN.  The IEEE exceptions that
they recognise are ORed into FPC's flags byte, the exceptions' masks being
zero for them (see below):

- invalid: a signalling NaN operand, or infinities of opposite effective
  signs (inf + -inf, inf - inf);
- overflow: finite operands, the result rounded with an unbounded exponent
  beyond the largest double; it raises inexact too;
- underflow: never as a flag.  With its mask zero the flag needs a tiny
  result that is also inexact, and a tiny sum or difference of two doubles
  is exact: both are multiples of 2^-1074, and so is the exact result,
  representable below 2^-1022.  With its mask one a tiny result, exact or
  not, is a trap (which stops the model, as below);
- inexact: the rounded result differs from the exact one;
- divide-by-zero: never, for an addition.

Assumptions, stated where they are used:

- the caller's inexact mask (FPC bit 4, 0x08000000) is zero: an inexact
  operation sets the flag and does not trap, as under Linux's initial FPC
  (all masks zero) and fesetround, which writes the rounding mode only.
  The other masks are the caller's, any values: an operation that could
  recognise an exception whose mask may be one stops the model (a trap),
  and since llrint's operations recognise none but inexact, no path does;
- the DXC is written on a trap only, so an operation without a trap leaves
  it as it was;
- 64-bit addressing mode; the reserved bits of FPC are zero.

The convention (s390x ELF ABI): x arrives in f0; the result returns in r2;
r6-r13, r15 (the stack pointer) and f8-f15 are callee-saved; r15 is 8-byte
aligned at entry; r14 holds the return address; the caller's 160-byte
register save area, at 0-159 above the incoming r15, belongs to the callee;
FPC's control bits are as at entry at the return, and its flags byte is the
caller's with what the operations raised.

Anything else (another opcode, a reserved field that is not zero, a branch
relative and long, an execute, an FPC load) raises
symbolic_machine.NotModelled with the address, the bytes and the
instruction.
"""

from dataclasses import dataclass

import capstone
import z3

from prover.core import binary64_exceptions, rounding_fields
from prover.core.symbolic_machine import InstructionStep, NotModelled, instruction_text

GENERAL = tuple(f"r{k}" for k in range(16))
FLOATING = tuple(f"f{k}" for k in range(16))

MASK32 = 0xFFFFFFFF

# FPC, as a 32-bit value (architecture bit 0 is the value's bit 31).
FPC_FLAGS_SHIFT = 16
FPC_INVALID = 0x80  # in the masks byte and in the flags byte alike
FPC_DIVIDE = 0x40
FPC_OVERFLOW = 0x20
FPC_UNDERFLOW = 0x10
FPC_INEXACT = 0x08
FPC_INEXACT_MASK = FPC_INEXACT << 24
# Bits that the architecture reserves (zero): the two low bits of the masks
# and of the flags byte, bit 24 and bit 28.
FPC_RESERVED = 0x03030088

# The BFP rounding mode's values, as the proof names the directions.
FPC_ROUNDING = {"to-nearest": 0, "toward-zero": 1, "upward": 2, "downward": 3}
ROUNDING_OF_FIELD = {0: z3.RNE(), 1: z3.RTZ(), 2: z3.RTP(), 3: z3.RTN()}


# ---- Decoding ----

@dataclass
class Instruction:
    """One decoded instruction: its fields, and capstone's text of it."""
    address: int
    bytes: bytes
    name: str  # the model's name of the operation
    format: str
    fields: dict  # r1, r2, r3, x2, b2, d2, i2, i3, i4, i5, m1, m3 as the format has them
    mnemonic: str  # capstone's
    op_str: str

    @property
    def size(self):
        return len(self.bytes)

    def __getattr__(self, name):
        fields = self.__dict__.get("fields", {})
        if name in fields:
            return fields[name]
        raise AttributeError(name)


def describe(insn):
    return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)


def length_of(first_byte):
    """The instruction length from the first byte's two top bits: 2, 4, 4, 6."""
    return (2, 4, 4, 6)[first_byte >> 6]


def signed(value, bits):
    return value - (1 << bits) if value >> (bits - 1) & 1 else value


def nibbles(byte):
    return byte >> 4, byte & 0xF


# Each format's fields from the instruction's bytes, the opcode parts aside.
def fields_rr(b):
    r1, r2 = nibbles(b[1])
    return {"r1": r1, "r2": r2}


def fields_rre(b):
    r1, r2 = nibbles(b[3])
    return {"r1": r1, "r2": r2, "reserved": b[2]}


def fields_rrf_c(b):
    m3, reserved = nibbles(b[2])
    r1, r2 = nibbles(b[3])
    return {"r1": r1, "r2": r2, "m3": m3, "reserved": reserved}


def fields_ri(b):
    r1, _ = nibbles(b[1])
    return {"r1": r1, "i2": b[2] << 8 | b[3]}


def fields_ril(b):
    r1, _ = nibbles(b[1])
    return {"r1": r1, "i2": int.from_bytes(b[2:6], "big")}


def fields_rs_a(b):
    r1, r3 = nibbles(b[1])
    b2, d_high = nibbles(b[2])
    return {"r1": r1, "r3": r3, "b2": b2, "d2": d_high << 8 | b[3]}


def fields_rsy_a(b):
    r1, r3 = nibbles(b[1])
    b2, d_high = nibbles(b[2])
    low = d_high << 8 | b[3]
    return {"r1": r1, "r3": r3, "b2": b2, "d2": signed(b[4], 8) << 12 | low}


def fields_rx_a(b):
    r1, x2 = nibbles(b[1])
    b2, d_high = nibbles(b[2])
    return {"r1": r1, "x2": x2, "b2": b2, "d2": d_high << 8 | b[3]}


def fields_rxy_a(b):
    r1, x2 = nibbles(b[1])
    b2, d_high = nibbles(b[2])
    low = d_high << 8 | b[3]
    return {"r1": r1, "x2": x2, "b2": b2, "d2": signed(b[4], 8) << 12 | low}


def fields_rxe(b):
    fields = fields_rx_a(b)
    fields["reserved"] = b[4]
    return fields


def fields_rie_f(b):
    r1, r2 = nibbles(b[1])
    return {"r1": r1, "r2": r2, "i3": b[2], "i4": b[3], "i5": b[4]}


def fields_rie_d(b):
    r1, r3 = nibbles(b[1])
    return {"r1": r1, "r3": r3, "i2": b[2] << 8 | b[3], "reserved": b[4]}


def fields_si(b):
    b1, d_high = nibbles(b[2])
    return {"i2": b[1], "b2": b1, "d2": d_high << 8 | b[3]}


def fields_sil(b):
    b1, d_high = nibbles(b[2])
    return {"b2": b1, "d2": d_high << 8 | b[3], "i2": b[4] << 8 | b[5]}


FORMATS = {"RR": fields_rr, "RRE": fields_rre, "RRF-c": fields_rrf_c, "RI": fields_ri,
           "RIL": fields_ril, "RS-a": fields_rs_a, "RSY-a": fields_rsy_a, "RX-a": fields_rx_a,
           "RXY-a": fields_rxy_a, "RXE": fields_rxe, "RIE-f": fields_rie_f,
           "RIE-d": fields_rie_d, "SI": fields_si, "SIL": fields_sil}

# The opcode of each format: the first byte, then the part of it elsewhere.
def opcode_key(b):
    first = b[0]
    if first in (0xB3, 0xB9):  # RRE, RRF: a 16-bit opcode
        return (first, b[1])
    if first in (0xA5, 0xA7, 0xC0, 0xC2):  # RI, RIL: 4 more bits in byte 1
        return (first, b[1] & 0xF)
    if first in (0xE3, 0xEB, 0xEC, 0xED):  # RXY, RSY, RIE, RXE: the last byte
        return (first, b[5])
    if first == 0xE5:  # SIL: the second byte
        return (first, b[1])
    return (first,)


DECODERS = {
    (0x07,): ("bcr", "RR"),
    (0x12,): ("ltr", "RR"),
    (0x15,): ("clr", "RR"),
    (0x18,): ("lr", "RR"),
    (0x1B,): ("sr", "RR"),
    (0x50,): ("st", "RX-a"),
    (0x58,): ("l", "RX-a"),
    (0x60,): ("std", "RX-a"),
    (0x68,): ("ld", "RX-a"),
    (0x88,): ("srl", "RS-a"),
    (0x89,): ("sll", "RS-a"),
    (0x92,): ("mvi", "SI"),
    (0xA5, 0x4): ("nihh", "RI"),
    (0xA5, 0x6): ("nilh", "RI"),
    (0xA5, 0x8): ("oihh", "RI"),
    (0xA5, 0xA): ("oilh", "RI"),
    (0xA5, 0xE): ("llilh", "RI"),
    (0xA7, 0xA): ("ahi", "RI"),
    (0xA7, 0x4): ("brc", "RI"),
    (0xA7, 0x8): ("lhi", "RI"),
    (0xA7, 0x9): ("lghi", "RI"),
    (0xA7, 0xE): ("chi", "RI"),
    (0xB3, 0x1A): ("adbr", "RRE"),
    (0xB3, 0x1B): ("sdbr", "RRE"),
    (0xB3, 0xC1): ("ldgr", "RRE"),
    (0xB3, 0xCD): ("lgdr", "RRE"),
    (0xB9, 0x03): ("lcgr", "RRE"),
    (0xB9, 0x04): ("lgr", "RRE"),
    (0xB9, 0x14): ("lgfr", "RRE"),
    (0xB9, 0x16): ("llgfr", "RRE"),
    (0xB9, 0x81): ("ogr", "RRE"),
    (0xB9, 0x94): ("llcr", "RRE"),
    (0xB9, 0x98): ("alcr", "RRE"),
    (0xB9, 0xF2): ("locr", "RRF-c"),
    (0xC0, 0x0): ("larl", "RIL"),
    (0xC0, 0x5): ("brasl", "RIL"),
    (0xC0, 0x7): ("xilf", "RIL"),
    (0xC2, 0x5): ("slfi", "RIL"),
    (0xC2, 0xB): ("alfi", "RIL"),
    (0xC2, 0xF): ("clfi", "RIL"),
    (0xE3, 0x04): ("lg", "RXY-a"),
    (0xE3, 0x16): ("llgf", "RXY-a"),
    (0xE3, 0x24): ("stg", "RXY-a"),
    (0xE3, 0x71): ("lay", "RXY-a"),
    (0xE5, 0x4C): ("mvhi", "SIL"),
    (0xEB, 0x04): ("lmg", "RSY-a"),
    (0xEB, 0x0C): ("srlg", "RSY-a"),
    (0xEB, 0x0D): ("sllg", "RSY-a"),
    (0xEB, 0xDE): ("srlk", "RSY-a"),
    (0xEB, 0xDF): ("sllk", "RSY-a"),
    (0xEC, 0x55): ("risbg", "RIE-f"),
    (0xEC, 0x56): ("rosbg", "RIE-f"),
    (0xEB, 0x24): ("stmg", "RSY-a"),
    (0xEC, 0xD8): ("ahik", "RIE-d"),
    (0xEC, 0xD9): ("aghik", "RIE-d"),
    (0xED, 0x1A): ("adb", "RXE"),
    (0xED, 0x1B): ("sdb", "RXE"),
}

# capstone's mnemonic may be an extended one: a branch or a load on
# condition with its mask as a suffix, bcr 15 as br.
EXTENDED = {"brc": ("j",), "bcr": ("b", "nopr"), "locr": ("locr",)}


def disassembler():
    return capstone.Cs(capstone.CS_ARCH_SYSZ, capstone.CS_MODE_BIG_ENDIAN)


def decode_one(code, address, md=None):
    """The instruction at the start of code (bytes), placed at address."""
    md = md or disassembler()
    raw = bytes(code)
    size = length_of(raw[0]) if raw else 0
    found = list(md.disasm(raw[:size], address, 1)) if size <= len(raw) else []
    mnemonic, op_str = (found[0].mnemonic, found[0].op_str) if found else ("(undecodable)", "")
    text = instruction_text(address, raw[:size], mnemonic, op_str)
    if not found or found[0].size != size:
        raise NotModelled(text, "capstone decodes no instruction of this length here")
    raw = raw[:size]
    key = opcode_key(raw)
    if key not in DECODERS:
        raise NotModelled(text, "the instruction is not modelled")
    name, form = DECODERS[key]
    if mnemonic != name and not any(mnemonic.startswith(p) for p in EXTENDED.get(name, ())):
        raise NotModelled(text, f"the model reads {name}, capstone {mnemonic}")
    return Instruction(address, raw, name, form, FORMATS[form](raw), mnemonic, op_str)


# ---- Condition code ----

def cc_value(k):
    return z3.BitVecVal(k, 2)


def cc_signed(result):
    """0 zero, 1 negative, 2 positive."""
    zero = z3.BitVecVal(0, result.size())
    return z3.If(result == zero, cc_value(0), z3.If(result < zero, cc_value(1), cc_value(2)))


def cc_arithmetic(result, overflow):
    return z3.If(overflow, cc_value(3), cc_signed(result))


def cc_compare(low, high):
    """0 equal, 1 first operand low, 2 first operand high."""
    return z3.If(low, cc_value(1), z3.If(high, cc_value(2), cc_value(0)))


def mask_holds(mask, cc):
    """A 4-bit branch mask: bit 8 selects cc 0, 4 cc 1, 2 cc 2, 1 cc 3."""
    if mask in (0, 15):
        return z3.BoolVal(mask == 15)  # never, always
    return z3.Or([cc == k for k in range(4) if mask & (8 >> k)] or [z3.BoolVal(False)])


def msb(value):
    return z3.Extract(value.size() - 1, value.size() - 1, value) == 1


# ---- BFP ----

def to_float(bits):
    return z3.fpBVToFP(bits, z3.Float64())


def bfp_exceptions(kind, a_bits, b_bits, rounding):
    """The FPC flags byte bits that adb/sdb recognise (see the module docstring):
    an overflow is inexact too."""
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    return binary64_exceptions.flag_bits(8, (raised.invalid, FPC_INVALID),
                                         (raised.overflow, FPC_OVERFLOW | FPC_INEXACT),
                                         (raised.inexact, FPC_INEXACT))


def bfp_cc(kind, a_bits, b_bits, rounding):
    """adb/sdb's cc, from the IEEE result: 0 zero, 1 negative, 2 positive, 3 NaN."""
    apply = z3.fpAdd if kind == "add" else z3.fpSub
    r = apply(rounding, to_float(a_bits), to_float(b_bits))
    return z3.If(z3.fpIsNaN(r), cc_value(3),
                 z3.If(z3.fpIsZero(r), cc_value(0),
                       z3.If(z3.fpIsNegative(r), cc_value(1), cc_value(2))))


def rounding_of(fpc_control, where):
    """The Z3 rounding mode of FPC's BFP rounding field, which must be known, 0-3."""
    field_ = z3.simplify(z3.Extract(2, 0, fpc_control))
    if not z3.is_bv_value(field_) or field_.as_long() not in ROUNDING_OF_FIELD:
        raise NotModelled(where, f"FPC's BFP rounding mode is {field_}: only 0-3 (to nearest, "
                          "toward zero, upward, downward) are modelled")
    return ROUNDING_OF_FIELD[field_.as_long()]


def rounding_field(rounding):
    """FPC's BFP rounding mode of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_FIELD, "BFP rounding mode")


# ---- Rotate then select ----

def selected_mask(start, end):
    """Bits start to end (0 the most significant), wrapping past 63."""
    positions = range(start, end + 1) if start <= end else list(range(start, 64)) + list(
        range(0, end + 1))
    mask = 0
    for p in positions:
        mask |= 1 << (63 - p)
    return mask


# ---- The model that symbolic_machine drives ----

# The instructions that read and write registers only (no storage, no branch,
# no use of their own address; lay only adds its operands' address parts):
# their instruction checks are the same in any file
# (core.instruction_check.file_independent).
REGISTER_ONLY = frozenset(("aghik", "ahi", "ahik", "alcr", "alfi", "chi", "clfi", "clr", "lay",
                           "lcgr", "ldgr", "lgdr", "lgfr", "lghi", "lgr", "lhi", "llcr", "llgfr",
                           "llilh", "locr", "lr", "ltr", "nihh", "nilh", "ogr", "oihh", "oilh",
                           "risbg", "rosbg", "slfi", "sll", "sllg", "sllk", "sr", "srl", "srlg",
                           "srlk", "xilf"))


class S390x:
    name = "s390x z/Architecture"

    @staticmethod
    def file_independent(insn):
        return insn.name in REGISTER_ONLY
    byte_order = "big"
    registers = GENERAL + FLOATING + ("cc", "fpc_control", "fpc_flags")
    register_bits = {**{name: 64 for name in GENERAL + FLOATING}, "cc": 2,
                     "fpc_control": 32, "fpc_flags": 8}
    pointer_bits = 64
    flags = ()
    stack_pointer = "r15"
    stack_alignment = (8, 0)
    incoming_bytes = 160  # the caller's register save area
    red_zone = 0
    callee_saved = tuple(f"r{k}" for k in range(6, 14)) + tuple(f"f{k}" for k in range(8, 16))
    preserved_state = ("fpc_control",)
    sp_at_return = 0

    def __init__(self):
        self.cs = disassembler()
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        r = state.registers
        r["f0"] = machine.argument
        # FPC: the caller's masks with inexact's zero, the flags byte apart,
        # its DXC and DFP rounding mode, the BFP rounding mode of the
        # proof's direction, reserved bits zero.
        masks = z3.BitVec("fpc_masks0", 8) & ~((FPC_INEXACT_MASK | FPC_RESERVED) >> 24) & 0xFF
        dxc = z3.BitVec("fpc_dxc0", 8)
        dfp = z3.BitVec("fpc_dfp_rounding0", 3)
        low = z3.Concat(z3.BitVecVal(0, 1), dfp, z3.BitVecVal(0, 1),
                        z3.BitVecVal(rounding_field(machine.rounding), 3))
        r["fpc_control"] = z3.simplify(z3.Concat(masks, z3.BitVecVal(0, 8), dxc, low))
        r["fpc_flags"] = z3.simplify(r["fpc_flags"] & ~(FPC_RESERVED >> FPC_FLAGS_SHIFT) & 0xFF)

    def return_address(self, machine):
        return machine.initial.registers["r14"]

    def result(self, state):
        return state.registers["r2"]

    def status_flags_claim(self, initial, final, inexact):
        """FPC's flags at a return: the caller's, and inexact exactly when `inexact`
        holds (a Bool: the contract's inexact for x); nothing else raised."""
        raised = z3.If(inexact, z3.BitVecVal(FPC_INEXACT, 8), z3.BitVecVal(0, 8))
        return final.registers["fpc_flags"] == initial.registers["fpc_flags"] | raised

    # ---- Decoding ----

    def decode(self, machine, address):
        if address not in self.decoded:
            end = machine.function.address + machine.function.size
            first = machine.fetch(address, min(2, end - address))
            size = length_of(first[0])
            if address + size > end:
                raise NotModelled(f"0x{address:x} [{bytes(first).hex()}]",
                                  "an instruction that runs past the end of the function")
            self.decoded[address] = decode_one(machine.fetch(address, size), address, self.cs)
        return self.decoded[address]

    # ---- Executing ----

    def step(self, machine, state):
        return Step.at_pc(self, machine, state)


class Step(InstructionStep):
    """One instruction on one state (changed in place): its successor states."""

    describe = staticmethod(describe)

    def __init__(self, isa, machine, state, insn):
        super().__init__(isa, machine, state, insn)
        self.r = state.registers

    def run(self):
        insn = self.insn
        if insn.fields.get("reserved", 0):
            self.fail("a reserved field that is not zero")
        handler = getattr(self, "do_" + insn.name)
        outcome = handler()
        if outcome is None:
            self.state.pc = self.following
            return [self.state]
        return outcome

    # -- registers --

    def gpr(self, k):
        return self.r[f"r{k}"]

    def low(self, k):
        return z3.Extract(31, 0, self.r[f"r{k}"])

    def set64(self, k, value):
        self.r[f"r{k}"] = z3.simplify(value)

    def set32(self, k, value):
        """A 32-bit result: bits 32-63 of the register; bits 0-31 stay."""
        self.r[f"r{k}"] = z3.simplify(z3.Concat(z3.Extract(63, 32, self.r[f"r{k}"]), value))

    def set_cc(self, value):
        self.r["cc"] = z3.simplify(value)

    def address(self, base, index, displacement):
        """base + index + displacement modulo 2^64; register 0 means none."""
        total = z3.BitVecVal(displacement % (1 << 64), 64)
        for k in (base, index):
            if k:
                total = total + self.gpr(k)
        return z3.simplify(total)

    def operand_address(self):
        f = self.insn.fields
        return self.address(f["b2"], f.get("x2", 0), f["d2"])

    def shift_count(self):
        """The low 6 bits of the second-operand address."""
        f = self.insn.fields
        return z3.Extract(5, 0, self.address(f["b2"], 0, f["d2"]))

    def load(self, size):
        return self.machine.load(self.state, self.operand_address(), size, size, self.where)

    def store(self, value):
        self.machine.store(self.state, self.operand_address(), value, value.size() // 8,
                           self.where)

    # -- moves --

    def do_lgdr(self):
        self.set64(self.insn.r1, self.r[f"f{self.insn.r2}"])

    def do_ldgr(self):
        self.r[f"f{self.insn.r1}"] = self.gpr(self.insn.r2)

    def do_ld(self):
        self.r[f"f{self.insn.r1}"] = self.load(8)

    def do_std(self):
        self.store(self.r[f"f{self.insn.r1}"])

    def do_lg(self):
        self.set64(self.insn.r1, self.load(8))

    def do_l(self):
        self.set32(self.insn.r1, self.load(4))

    def do_llgf(self):
        self.set64(self.insn.r1, z3.ZeroExt(32, self.load(4)))

    def do_st(self):
        self.store(self.low(self.insn.r1))

    def do_mvi(self):
        self.store(z3.BitVecVal(self.insn.i2, 8))

    def do_mvhi(self):
        self.store(z3.BitVecVal(signed(self.insn.i2, 16) & MASK32, 32))

    def multiple(self):
        """The registers r1, r1 + 1, ... r3 (modulo 16) and their doublewords' addresses."""
        f = self.insn.fields
        count = (f["r3"] - f["r1"]) % 16 + 1
        base = self.address(f["b2"], 0, f["d2"])
        return [((f["r1"] + k) % 16, z3.simplify(base + 8 * k)) for k in range(count)]

    def do_stmg(self):
        for k, address in self.multiple():
            self.machine.store(self.state, address, self.gpr(k), 8, self.where)

    def do_lmg(self):
        # Every doubleword is read before any register is written: the base
        # may be one of them.
        values = [(k, self.machine.load(self.state, address, 8, 8, self.where))
                  for k, address in self.multiple()]
        for k, value in values:
            self.set64(k, value)

    def do_stg(self):
        self.store(self.gpr(self.insn.r1))

    def do_lay(self):
        self.set64(self.insn.r1, self.operand_address())

    def do_larl(self):
        offset = signed(self.insn.i2, 32) * 2
        self.set64(self.insn.r1, self.machine.relative((self.insn.address + offset) % (1 << 64),
                                                       self.insn.address, self.insn.size))

    def do_lr(self):
        self.set32(self.insn.r1, self.low(self.insn.r2))

    def do_lgr(self):
        self.set64(self.insn.r1, self.gpr(self.insn.r2))

    def do_lgfr(self):
        self.set64(self.insn.r1, z3.SignExt(32, self.low(self.insn.r2)))

    def do_llcr(self):
        self.set32(self.insn.r1, z3.ZeroExt(24, z3.Extract(7, 0, self.gpr(self.insn.r2))))

    def do_llilh(self):
        self.set64(self.insn.r1, z3.BitVecVal(self.insn.i2 << 16, 64))

    def do_llgfr(self):
        self.set64(self.insn.r1, z3.ZeroExt(32, self.low(self.insn.r2)))

    def do_lhi(self):
        self.set32(self.insn.r1, z3.BitVecVal(signed(self.insn.i2, 16) & MASK32, 32))

    def do_lghi(self):
        self.set64(self.insn.r1, z3.BitVecVal(signed(self.insn.i2, 16) % (1 << 64), 64))

    def do_locr(self):
        taken = mask_holds(self.insn.m3, self.r["cc"])
        self.set32(self.insn.r1, z3.If(taken, self.low(self.insn.r2), self.low(self.insn.r1)))

    # -- arithmetic --

    def do_sr(self):
        a, b = self.low(self.insn.r1), self.low(self.insn.r2)
        r = a - b
        overflow = z3.And(msb(a) != msb(b), msb(r) != msb(a))
        self.set32(self.insn.r1, r)
        self.set_cc(cc_arithmetic(r, overflow))

    def do_ahik(self):
        a = self.low(self.insn.r3)
        b = z3.BitVecVal(signed(self.insn.i2, 16) & MASK32, 32)
        r = a + b
        overflow = z3.And(msb(a) == msb(b), msb(r) != msb(a))
        self.set32(self.insn.r1, r)
        self.set_cc(cc_arithmetic(r, overflow))

    def do_ahi(self):
        a = self.low(self.insn.r1)
        b = z3.BitVecVal(signed(self.insn.i2, 16) & MASK32, 32)
        r = a + b
        self.set32(self.insn.r1, r)
        self.set_cc(cc_arithmetic(r, z3.And(msb(a) == msb(b), msb(r) != msb(a))))

    def do_aghik(self):
        a = self.gpr(self.insn.r3)
        b = z3.BitVecVal(signed(self.insn.i2, 16) % (1 << 64), 64)
        r = a + b
        self.set64(self.insn.r1, r)
        self.set_cc(cc_arithmetic(r, z3.And(msb(a) == msb(b), msb(r) != msb(a))))

    def add_logical(self, a, b, carry_in):
        """r1's low word = a + b + carry_in; the cc of an add logical: 0 zero,
        1 not zero (no carry); 2 zero, 3 not zero (carry)."""
        wide = z3.ZeroExt(1, a) + z3.ZeroExt(1, b) + z3.ZeroExt(32, carry_in)
        r = z3.Extract(31, 0, wide)
        carry = z3.Extract(32, 32, wide) == 1
        self.set32(self.insn.r1, r)
        self.set_cc(z3.If(carry, cc_value(2), cc_value(0)) | z3.If(r != 0, cc_value(1),
                                                                    cc_value(0)))

    def do_alfi(self):
        self.add_logical(self.low(self.insn.r1), z3.BitVecVal(self.insn.i2, 32),
                         z3.BitVecVal(0, 1))

    def do_alcr(self):
        # The carry in is cc 2 or 3: the carry of the add logical before.
        carry = z3.If(z3.UGE(self.r["cc"], 2), z3.BitVecVal(1, 1), z3.BitVecVal(0, 1))
        self.add_logical(self.low(self.insn.r1), self.low(self.insn.r2), carry)

    def do_slfi(self):
        a, b = self.low(self.insn.r1), z3.BitVecVal(self.insn.i2, 32)
        r = a - b
        borrow = z3.ULT(a, b)
        self.set32(self.insn.r1, r)
        # Subtract logical: 1 not zero (borrow); 2 zero, 3 not zero (no borrow).
        self.set_cc(z3.If(borrow, cc_value(0), cc_value(2)) | z3.If(r != 0, cc_value(1),
                                                                     cc_value(0)))

    def do_lcgr(self):
        a = self.gpr(self.insn.r2)
        r = -a
        self.set64(self.insn.r1, r)
        self.set_cc(cc_arithmetic(r, a == 1 << 63))

    def do_ltr(self):
        value = self.low(self.insn.r2)
        self.set32(self.insn.r1, value)
        self.set_cc(cc_signed(value))

    def do_chi(self):
        a = self.low(self.insn.r1)
        b = z3.BitVecVal(signed(self.insn.i2, 16) & MASK32, 32)
        self.set_cc(cc_compare(a < b, a > b))

    def do_clfi(self):
        a, b = self.low(self.insn.r1), z3.BitVecVal(self.insn.i2, 32)
        self.set_cc(cc_compare(z3.ULT(a, b), z3.UGT(a, b)))

    def do_clr(self):
        a, b = self.low(self.insn.r1), self.low(self.insn.r2)
        self.set_cc(cc_compare(z3.ULT(a, b), z3.UGT(a, b)))

    # -- logical --

    def zero_or_not(self, value):
        self.set_cc(z3.If(value == 0, cc_value(0), cc_value(1)))

    def do_ogr(self):
        r = self.gpr(self.insn.r1) | self.gpr(self.insn.r2)
        self.set64(self.insn.r1, r)
        self.zero_or_not(r)

    def do_xilf(self):
        r = self.low(self.insn.r1) ^ z3.BitVecVal(self.insn.i2, 32)
        self.set32(self.insn.r1, r)
        self.zero_or_not(r)

    def do_oilh(self):
        r = self.gpr(self.insn.r1) | z3.BitVecVal(self.insn.i2 << 16, 64)
        self.set64(self.insn.r1, r)
        self.zero_or_not(z3.Extract(31, 16, r))

    def do_nilh(self):
        r = self.gpr(self.insn.r1) & z3.BitVecVal(self.insn.i2 << 16 | ~(0xFFFF << 16)
                                                  & ((1 << 64) - 1), 64)
        self.set64(self.insn.r1, r)
        self.zero_or_not(z3.Extract(31, 16, r))

    def do_oihh(self):
        self.high_halfword(self.gpr(self.insn.r1) | z3.BitVecVal(self.insn.i2 << 48, 64))

    def do_nihh(self):
        keep = z3.BitVecVal(self.insn.i2 << 48 | (1 << 48) - 1, 64)
        self.high_halfword(self.gpr(self.insn.r1) & keep)

    def high_halfword(self, r):
        """r1 = r, where r changed bits 0-15 alone; cc 0 when those are 0, else 1."""
        self.set64(self.insn.r1, r)
        self.zero_or_not(z3.Extract(63, 48, r))

    # -- shifts --

    def shift32(self, source, left):
        count = z3.ZeroExt(26, self.shift_count())
        value = self.low(source)
        # A 32-bit shift by 32 to 63 places moves every bit out.
        shifted = (value << count) if left else z3.LShR(value, count)
        return z3.If(z3.UGE(count, 32), z3.BitVecVal(0, 32), shifted)

    def do_srl(self):
        if self.insn.r3:
            self.fail("a field that srl does not use is not zero")
        self.set32(self.insn.r1, self.shift32(self.insn.r1, False))

    def do_sll(self):
        if self.insn.r3:
            self.fail("a field that sll does not use is not zero")
        self.set32(self.insn.r1, self.shift32(self.insn.r1, True))

    def do_srlk(self):
        self.set32(self.insn.r1, self.shift32(self.insn.r3, False))

    def do_sllk(self):
        self.set32(self.insn.r1, self.shift32(self.insn.r3, True))

    def do_srlg(self):
        count = z3.ZeroExt(58, self.shift_count())
        self.set64(self.insn.r1, z3.LShR(self.gpr(self.insn.r3), count))

    def do_sllg(self):
        count = z3.ZeroExt(58, self.shift_count())
        self.set64(self.insn.r1, self.gpr(self.insn.r3) << count)

    # -- rotate then select --

    def rotated_selection(self, reserved3, reserved4):
        i3, i4, i5 = self.insn.i3, self.insn.i4, self.insn.i5
        if i3 & reserved3 or i4 & reserved4 or i5 & 0xC0:
            self.fail("a reserved bit of I3, I4 or I5 that is not zero")
        rotated = z3.RotateLeft(self.gpr(self.insn.r2), i5 & 63)
        return rotated, selected_mask(i3 & 63, i4 & 63)

    def do_risbg(self):
        # I3's bits 0-1 and I4's bit 1 are reserved; I4's bit 0 zeroes the
        # bits that are not selected.
        rotated, mask = self.rotated_selection(0xC0, 0x40)
        kept = z3.BitVecVal(0, 64) if self.insn.i4 & 0x80 else self.gpr(self.insn.r1) & ~mask
        r = kept | rotated & mask
        self.set64(self.insn.r1, r)
        self.set_cc(cc_signed(r))

    def do_rosbg(self):
        if self.insn.i3 & 0x80:
            self.fail("rosbg's test-only form is not modelled")
        # I3's bit 1 and I4's bits 0-1 are reserved.
        rotated, mask = self.rotated_selection(0x40, 0xC0)
        r = self.gpr(self.insn.r1) | rotated & mask
        self.set64(self.insn.r1, r)
        self.set_cc(z3.If(r & mask == 0, cc_value(0), cc_value(1)))

    # -- branches --

    def do_brc(self):
        target = (self.insn.address + 2 * signed(self.insn.i2, 16)) % (1 << 64)
        return self.branch(mask_holds(self.insn.r1, self.r["cc"]), target=target)

    def do_bcr(self):
        mask, register = self.insn.r1, self.insn.r2
        if register == 0:
            # bcr with r2 = 0 branches nowhere (masks 14 and 15 serialise).
            return None
        # A branch to a register's value: the return (the abi claim proves
        # it is to r14 at entry).
        return self.branch(mask_holds(mask, self.r["cc"]), returned_to=self.gpr(register))

    def branch(self, condition, target=None, returned_to=None):
        successors = []
        for successor, taken in self.machine.fork(self.state, condition):
            if taken and returned_to is not None:
                # A return from a function this one called goes back into it.
                if not self.machine.leave(successor, returned_to, self.where):
                    successor.returned_to = returned_to
            else:
                successor.pc = target if taken else self.following
            successors.append(successor)
        return successors

    def do_brasl(self):
        """A call: r1 the next instruction's address where it runs; the file's own
        function entered through the core (no routine is taken as an operation:
        the addition is adb here)."""
        machine = self.machine
        target = (self.insn.address + 2 * signed(self.insn.i2, 32)) % (1 << 64)
        callee = machine.call_target(target, self.where, site=self.insn.address,
                                     size=self.insn.size)
        if machine.is_routine(callee):
            self.fail(f"a call of {callee.names[0]}: the platform's addition is adb here")
        pushed = machine.runtime(self.following)
        self.set64(self.insn.r1, pushed)
        return [machine.enter(self.state, callee, self.following, pushed, self.where)]

    # -- BFP --

    def bfp(self, kind, register=False):
        """f1 = f1 op the doubleword in memory, or op f2 for the register form."""
        rounding = rounding_of(self.r["fpc_control"], self.where)
        if not z3.eq(z3.simplify(rounding), z3.simplify(self.machine.rounding)):
            self.fail("FPC's BFP rounding mode is not the direction of the proof")
        a = self.r[f"f{self.insn.r1}"]
        b = self.r[f"f{self.insn.r2}"] if register else self.load(8)
        raised = z3.simplify(bfp_exceptions(kind, a, b, rounding))
        masks = z3.Extract(31, 24, self.r["fpc_control"])
        apply = z3.fpAdd if kind == "add" else z3.fpSub
        tiny = z3.fpIsSubnormal(apply(rounding, to_float(a), to_float(b)))
        trap = z3.Or((masks & raised) != 0, z3.And(masks & FPC_UNDERFLOW != 0, tiny))
        if self.machine.feasible(self.state, trap):
            self.fail("an IEEE exception whose mask the caller may have set (a trap) "
                      "may be recognised here: not modelled")
        self.set_cc(bfp_cc(kind, a, b, rounding))
        self.r[f"f{self.insn.r1}"] = self.machine.float_operation(self.state, kind, a, b,
                                                                  self.where)
        self.r["fpc_flags"] = z3.simplify(self.r["fpc_flags"] | raised)

    def do_adb(self):
        self.bfp("add")

    def do_sdb(self):
        self.bfp("sub")

    def do_adbr(self):
        self.bfp("add", register=True)

    def do_sdbr(self):
        self.bfp("sub", register=True)


Model = S390x
