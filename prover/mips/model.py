# SPDX-License-Identifier: MIT
"""MIPS code, little-endian, for symbolic_machine: MIPS64R2 under N64 (Debian
mips64el, this module's Model) and MIPS32R2 under O32 with FPXX (Debian
mipsel, mips32_model.Model, the class O32 here).

Decoding: capstone (CS_ARCH_MIPS, MIPS64 or MIPS32, little-endian) gives the
text that names an instruction in every error; the operation is read from
the word's own fields (opcode 31..26, rs 25..21, rt 20..16, rd 15..11, sa
10..6, function 5..0) as the MIPS64 / MIPS32 Release 2 manuals define them,
and capstone's mnemonic must be one of the names of that operation (the
operation or an alias such as `move` for OR, `li` for ADDIU, `b` and `beqz`
for BEQ, `dnegu` for DSUBU), so that capstone's reading and the model's
cannot silently differ.  The subset:

- integer: ADDIU DADDIU SLTI SLTIU ANDI ORI XORI LUI; ADDU SUBU DADDU DSUBU
  AND OR XOR NOR SLT SLTU; SLL SRL SRA SLLV SRLV SRAV and the doubleword
  shifts DSLL DSRL DSRA DSLL32 DSRL32 DSRA32 DSLLV DSRLV DSRAV; MOVZ MOVN;
  EXT, DEXT (MIPS64);
- loads and stores LW LWU (MIPS64, zero-extended) SB SW LD SD (MIPS64),
  LDC1 SDC1, LDXC1 (MIPS64); MTLO and MFLO (LO a register of the state);
- MFC1 MTC1 (the low word), MFHC1 MTHC1 (the high word), DMFC1 DMTC1
  (MIPS64); MTC1 leaves the high word an unknown (UNPREDICTABLE in FR=1);
- branches BEQ BNE BLEZ BGTZ, BLTZ BGEZ, JR, and JALR $t9 linking in $ra (a
  call of a function of the file, entered through the core with $ra the
  link; a JR to the link returns from it; in O32, a call of one of libgcc's
  64-bit shifts, which R_MIPS_CALL16 and R_MIPS_JALR name, taken as
  symbolic_machine.integer_call: the value in a0:a1, the count in a2, the
  result in v0:v1, the registers the convention does not keep unknown
  after it, FCSR untouched, as integer code leaves it), each with its delay slot:
  the branch's condition and target are read before the instruction in the
  slot runs, the slot runs on every path, then the branch takes effect; a
  control transfer in a delay slot is refused;
- ADD.D SUB.D, MOV.D.

On MIPS64 a word operation (ADDU, SUBU, ADDIU, SLL ...) writes its 32-bit
result sign-extended to 64 bits; where the manual makes the result
UNPREDICTABLE unless an operand is a sign-extended word (ADDU SUBU ADDIU
SRL SRA SRLV SRAV EXT, and MOVZ/MOVN do not care), the model proves the
operand is one on the path, and stops with NotModelled otherwise.

The ELF header must say N64 (ELF64, no ABI field) or O32 (ELF32,
EF_MIPS_ABI_O32), an ISA level up to Release 2, and neither MIPS16 nor
microMIPS; N32, O64, the EABIs, Release 6 (other encodings) and big-endian
files (elf_image) are refused.  Anything else (a call JAL/BAL, J, a
likely branch, a store outside the frame, a byte or halfword access,
CFC1/CTC1, another FP instruction or format, an odd FP register in O32, an
unallocated encoding) raises symbolic_machine.NotModelled naming the
address, the bytes and the instruction.

The state: the general registers by their ABI names ($0 reads 0, writes to
it vanish), the FP registers f0-f31 each as 64 bits, and FCSR as two
registers: "fcsr_control" (every bit but the flags and the cause: RM, the
enables, FCC, FS, FO, FN, NAN2008, ABS2008) and "fcsr_status" (the flags,
bits 6..2, and the cause, bits 17..12).

ADD.D and SUB.D are IEEE binary64 addition and subtraction rounded by
FCSR.RM (bits 1..0: 0 to nearest, 1 toward zero, 2 toward +inf, 3 toward
-inf); a NaN result is any NaN encoding.  Each writes the cause field with
its exceptions and ORs them into the flags: V (invalid) for a signalling NaN
operand (quiet bit, fraction bit 51, set in the legacy encoding, clear with
NAN2008 = 1) or infinities that cancel; O (overflow) for a finite sum beyond
the largest double; I (inexact) for an inexact result, overflow included; Z
never for an addition; U never, since with the underflow enable clear it
needs a tiny inexact result and a tiny sum of two doubles is exact; E
(unimplemented) never.

The conventions.  N64: x in f12, the result in v0; s0-s7, gp, s8 (fp),
f24-f31, sp are callee-saved; sp 16-byte aligned at entry, no stack bytes
of the caller's are handed over, no red zone.  O32 FPXX: x in the even
register f12 (in FR=0 the pair f12:f13, low word in f12; in FR=1 the 64-bit
f12), the result in v0 (low word) and v1 (high word); s0-s7, s8 (fp) and the
doubles f20, f22 ... f30 callee-saved; sp 8-byte aligned at entry; the 16
bytes at sp0 are the caller's home area for the argument registers, the
callee's to use.  Both: the return address in ra, a return is JR to it;
FCSR's control bits are callee-saved, its flags status: the function may
raise them (the claim: the caller's with I added exactly when x is not an
integer), and its cause field, written by every FP operation, is scratch:
the claim asks it to be the caller's or to hold no exception other than I.

Assumptions, stated where they are used:

- at the entry t9 holds the function's own address, as a call through the
  GOT (jalr t9) leaves it: $gp is computed from it;
- a local GOT entry holds its link-time value moved by the file's load
  base (symbolic_machine; an object's: the base of the piece its page is
  of), as the loader moves every local entry (core.elf_mips:
  which GOT entries are read, and how an object's GOT relocations are
  resolved);
- FCSR at the entry has RM the proof's direction, the enables (bits 11..7)
  clear (no trap) and FS (bit 24, flush to zero) clear: the Linux default,
  which fesetround changes in RM only; FCC, FO, FN, NAN2008 and ABS2008 are
  the caller's, unknown.  An ADD.D or SUB.D under an FCSR whose bits are not
  provably so stops the model with an error.  A subnormal operand, which some
  processors hand to the kernel's emulation, gives the IEEE result and flags;
- O32 FPXX: the code is modelled for both FPR modes at once: a double lives
  in one 64-bit value per even register, accessed as a whole (LDC1, SDC1,
  ADD.D, SUB.D, MOV.D) or by its words (MFC1/MTC1 the low, MFHC1/MTHC1 the
  high) on even registers, which FR=0 (the pair) and FR=1 (the 64-bit
  register) execute alike; an odd register, which would tell the modes
  apart, is refused;
- memory accesses are claimed aligned to their size (the processor traps an
  unaligned one).
"""

import capstone
import z3

from prover.core import binary64_exceptions, rounding_fields
from prover.core import elf_mips as mips_elf
from prover.core.symbolic_machine import (INTEGER_ROUTINES, Access, NotModelled, decode_word,
                                          instruction_text)

FLOAT64 = z3.Float64()

# FCSR fields.
FCSR_RM = 0x00000003
FCSR_FLAGS = 0x0000007C
FCSR_ENABLES = 0x00000F80
FCSR_CAUSE = 0x0003F000
FCSR_FS = 0x01000000
FCSR_NAN2008 = 0x00040000
FCSR_STATUS = FCSR_FLAGS | FCSR_CAUSE
FCSR_CONTROL = 0xFFFFFFFF & ~FCSR_STATUS
# The exceptions, as bits of the flags field (the cause field's are 10 above).
FLAG_I, FLAG_U, FLAG_O, FLAG_Z, FLAG_V = 0x04, 0x08, 0x10, 0x20, 0x40
CAUSE_SHIFT = 10
RM = {"to-nearest": 0, "toward-zero": 1, "upward": 2, "downward": 3}
ROUNDING_OF_RM = {0: z3.RNE(), 1: z3.RTZ(), 2: z3.RTP(), 3: z3.RTN()}

# ELF header flags.
EF_MIPS_ABI2 = 0x00000020  # N32
EF_MIPS_ABI = 0x0000F000  # O32 0x1000, O64 0x2000, EABI32 0x3000, EABI64 0x4000
EF_MIPS_ABI_O32 = 0x00001000
EF_MIPS_ARCH_ASE = 0x0F000000
EF_MIPS_ARCH_ASE_M16 = 0x04000000
EF_MIPS_MICROMIPS = 0x02000000
EF_MIPS_ARCH = 0xF0000000
# MIPS I-IV, MIPS32, MIPS32R2 (0x00000000-0x30000000, 0x50000000, 0x70000000);
# MIPS III, IV, MIPS64, MIPS64R2 for 64-bit code.
ARCH_32 = {0x00000000, 0x10000000, 0x50000000, 0x70000000}
ARCH_64 = {0x20000000, 0x30000000, 0x60000000, 0x80000000}

N64_NAMES = ("zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7",
             "t0", "t1", "t2", "t3", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
             "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra")
O32_NAMES = ("zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3",
             "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
             "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra")
FP_REGISTERS = tuple(f"f{k}" for k in range(32))


def field(raw, high, low):
    return raw >> low & ((1 << (high - low + 1)) - 1)


def sign_extend(value, bits):
    return value - (1 << bits) if value >> (bits - 1) & 1 else value


def to_float(bits):
    return z3.fpBVToFP(bits, FLOAT64)


def rm_of(rounding):
    """FCSR.RM of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_RM, "FCSR.RM")


def fp_exceptions(kind, a_bits, b_bits, rounding, nan2008):
    """The exceptions (flags-field bits, 32-bit term) of an ADD.D/SUB.D with every
    enable and FS clear (see the module docstring)."""
    def signalling(bits, value):
        quiet_bit = z3.Extract(51, 51, bits) == 1
        # Legacy MIPS NaNs: the bit set marks a signalling NaN; NAN2008 as IEEE.
        return z3.And(z3.fpIsNaN(value), z3.If(nan2008, z3.Not(quiet_bit), quiet_bit))
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding, signalling)
    return binary64_exceptions.flag_bits(32, (raised.invalid, FLAG_V), (raised.overflow, FLAG_O),
                                         (raised.inexact, FLAG_I))


# The names capstone may give each decoded operation.
ALIASES = {
    "ADDIU": {"addiu", "li"}, "DADDIU": {"daddiu", "li"}, "SLTI": {"slti"}, "SLTIU": {"sltiu"},
    "ANDI": {"andi"}, "ORI": {"ori", "li"}, "XORI": {"xori"}, "LUI": {"lui"},
    "ADDU": {"addu", "move"}, "SUBU": {"subu", "negu"}, "DADDU": {"daddu", "move"},
    "DSUBU": {"dsubu", "dnegu"}, "AND": {"and"}, "OR": {"or", "move"}, "XOR": {"xor"},
    "NOR": {"nor", "not"}, "SLT": {"slt"}, "SLTU": {"sltu", "snez"},
    "SLL": {"sll", "nop", "ssnop", "ehb"}, "SRL": {"srl"}, "SRA": {"sra"},
    "SLLV": {"sllv"}, "SRLV": {"srlv"}, "SRAV": {"srav"},
    "DSLL": {"dsll"}, "DSRL": {"dsrl"}, "DSRA": {"dsra"}, "DSLL32": {"dsll32"},
    "DSRL32": {"dsrl32"}, "DSRA32": {"dsra32"}, "DSLLV": {"dsllv"}, "DSRLV": {"dsrlv"},
    "DSRAV": {"dsrav"}, "MOVZ": {"movz"}, "MOVN": {"movn"}, "EXT": {"ext"}, "DEXT": {"dext"},
    "LW": {"lw"}, "LWU": {"lwu"}, "SB": {"sb"}, "SW": {"sw"}, "MFLO": {"mflo"},
    "MTLO": {"mtlo"}, "MFC1": {"mfc1"}, "MTC1": {"mtc1"}, "MFHC1": {"mfhc1"},
    "MTHC1": {"mthc1"}, "DMFC1": {"dmfc1"}, "DMTC1": {"dmtc1"}, "LD": {"ld"}, "SD": {"sd"}, "LDC1": {"ldc1"}, "SDC1": {"sdc1"},
    "LDXC1": {"ldxc1"},
    "BEQ": {"beq", "beqz", "b"}, "BNE": {"bne", "bnez"}, "BLEZ": {"blez"}, "BGTZ": {"bgtz"},
    "BLTZ": {"bltz"}, "BGEZ": {"bgez"}, "JR": {"jr"}, "JALR": {"jalr"},
    "ADD.D": {"add.d"}, "SUB.D": {"sub.d"}, "MOV.D": {"mov.d"},
}

# Word operations whose operands must be sign-extended words on MIPS64, by
# the operand fields the manual names.
NEEDS_WORD = {"ADDU": ("rs", "rt"), "SUBU": ("rs", "rt"), "ADDIU": ("rs",),
              "SRL": ("rt",), "SRA": ("rt",), "SRLV": ("rt",), "SRAV": ("rt",), "EXT": ("rs",)}


class Mips:
    """What N64 and O32 share; the subclasses name the convention."""
    flags = ()
    stack_pointer = "sp"
    red_zone = 0
    sp_at_return = 0
    preserved_state = ("fcsr_control",)
    register_bits_base = {"fcsr_control": 32, "fcsr_status": 32}

    def __init__(self):
        mode = capstone.CS_MODE_MIPS64 if self.pointer_bits == 64 else capstone.CS_MODE_MIPS32
        self.cs = capstone.Cs(capstone.CS_ARCH_MIPS, mode | capstone.CS_MODE_LITTLE_ENDIAN)
        self.decoded = {}
        self.registers = (tuple(self.names[1:]) + ("lo",) + FP_REGISTERS
                          + ("fcsr_control", "fcsr_status"))
        self.register_bits = dict(self.register_bits_base, **{f: 64 for f in FP_REGISTERS})

    # ---- The convention ----

    def check_file(self, machine):
        """The ELF header's flags: this ABI, an ISA no later than Release 2 (R6
        changes encodings), neither MIPS16 nor microMIPS code."""
        flags = machine.image.elf.flags
        where = machine.image.elf.what
        if flags & EF_MIPS_ARCH_ASE & (EF_MIPS_ARCH_ASE_M16 | EF_MIPS_MICROMIPS):
            raise NotModelled(where, "MIPS16 or microMIPS code is not modelled")
        if flags & EF_MIPS_ARCH not in self.architectures:
            raise NotModelled(where, f"the ISA level 0x{flags & EF_MIPS_ARCH:08x} of the ELF "
                              f"flags is not modelled for {self.name}")
        if flags & EF_MIPS_ABI2 or flags & EF_MIPS_ABI not in self.abi_fields:
            raise NotModelled(where, f"the ABI of the ELF flags 0x{flags:08x} (N32, O64 or an "
                              f"EABI) is not {self.name}'s")

    def entry(self, machine, state):
        self.check_file(machine)
        r = state.registers
        r["f12"] = machine.argument
        # t9 holds the function's address (a call through the GOT).
        r["t9"] = machine.runtime(machine.function.address)
        # The caller's FCSR in the proof's direction: RM set, the enables and
        # FS clear, the rest the caller's.
        keep = FCSR_CONTROL & ~(FCSR_RM | FCSR_ENABLES | FCSR_FS)
        r["fcsr_control"] = z3.simplify((r["fcsr_control"] & keep) | rm_of(machine.rounding))
        r["fcsr_status"] = z3.simplify(r["fcsr_status"] & FCSR_STATUS)

    def return_address(self, machine):
        return machine.initial.registers["ra"]

    def status_flags_claim(self, initial, final, inexact):
        """FCSR's flags at a return: the caller's with I added exactly when
        `inexact` holds; the cause field the caller's (no FP operation ran) or
        holding no exception other than I."""
        raised = z3.If(inexact, z3.BitVecVal(FLAG_I, 32), z3.BitVecVal(0, 32))
        before, after = initial.registers["fcsr_status"], final.registers["fcsr_status"]
        cause = after & FCSR_CAUSE
        return z3.And(after & FCSR_FLAGS == (before & FCSR_FLAGS) | raised,
                      z3.Or(cause == before & FCSR_CAUSE,
                            cause & ~(FLAG_I << CAUSE_SHIFT) == 0))

    # ---- Decoding ----

    def decode(self, machine, address):
        if address not in self.decoded:
            self.decoded[address] = decode_word(self.cs, machine, address, "a MIPS instruction")
        return self.decoded[address]

    def step(self, machine, state):
        insn = self.decode(machine, state.pc)
        return Execution(machine, state, insn, self).run()


class N64(Mips):
    name = "mips64el MIPS64R2 N64"
    pointer_bits = 64
    names = N64_NAMES
    stack_alignment = (16, 0)
    incoming_bytes = 0
    architectures = ARCH_64
    abi_fields = {0}  # N64 sets no ABI field
    callee_saved = tuple(f"s{k}" for k in range(8)) + ("gp", "s8") + tuple(
        f"f{k}" for k in range(24, 32))

    def result(self, state):
        return state.registers["v0"]


class O32(Mips):
    name = "mipsel MIPS32R2 O32 FPXX"
    pointer_bits = 32
    names = O32_NAMES
    stack_alignment = (8, 0)
    incoming_bytes = 16  # the home area of a0-a3, at sp0
    architectures = ARCH_32
    abi_fields = {EF_MIPS_ABI_O32}
    callee_saved = tuple(f"s{k}" for k in range(8)) + ("s8",) + tuple(
        f"f{k}" for k in range(20, 32, 2))

    def result(self, state):
        return z3.Concat(state.registers["v1"], state.registers["v0"])


Model = N64

BRANCHES = {"BEQ", "BNE", "BLEZ", "BGTZ", "BLTZ", "BGEZ", "JR"}


class Execution:
    """One instruction on one state (with its delay slot, for a branch)."""

    def __init__(self, machine, state, insn, isa, in_slot=False):
        self.machine, self.state, self.insn, self.isa = machine, state, insn, isa
        self.raw = int.from_bytes(insn.bytes, "little")
        self.where = instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)
        self.bits = isa.pointer_bits
        self.in_slot = in_slot

    def fail(self, message="not modelled"):
        raise NotModelled(self.where, message)

    # ---- Operands ----

    def gpr(self, number):
        if number == 0:
            return z3.BitVecVal(0, self.bits)
        return self.state.registers[self.isa.names[number]]

    def set_gpr(self, number, value):
        if number:
            self.state.registers[self.isa.names[number]] = z3.simplify(value)

    def word_result(self, value32):
        """A word operation's result: sign-extended on MIPS64."""
        return z3.SignExt(32, value32) if self.bits == 64 else value32

    def word(self, number, operation, role):
        """The low word of a register, proved a sign-extended word on MIPS64 where
        the operation needs one."""
        value = self.gpr(number)
        if self.bits == 32:
            return value
        if role in NEEDS_WORD.get(operation, ()):
            extended = z3.simplify(z3.SignExt(32, z3.Extract(31, 0, value)) == value)
            if not z3.is_true(extended) and self.machine.feasible(self.state,
                                                                  z3.Not(extended)):
                self.fail(f"{role} is not provably a sign-extended word: the result is "
                          "UNPREDICTABLE")
        return z3.Extract(31, 0, value)

    def fpr(self, number):
        if self.bits == 32 and number & 1:
            self.fail("an odd FP register in O32 FPXX: FR=0 and FR=1 differ, not modelled")
        return self.state.registers[f"f{number}"]

    def set_fpr(self, number, value):
        self.fpr(number)
        self.state.registers[f"f{number}"] = z3.simplify(value)

    def named(self, operation):
        if self.insn.mnemonic not in ALIASES[operation]:
            self.fail(f"capstone reads {self.insn.mnemonic}, the encoding is {operation}")
        self.operation = operation

    def next(self):
        self.state.pc = self.insn.address + 4
        return [self.state]

    # ---- Dispatch ----

    def run(self):
        raw = self.raw
        opcode = field(raw, 31, 26)
        handler = {0x00: self.special, 0x01: self.regimm, 0x04: self.branch, 0x05: self.branch,
                   0x06: self.branch, 0x07: self.branch, 0x09: self.immediate,
                   0x0A: self.immediate, 0x0B: self.immediate, 0x0C: self.immediate,
                   0x0D: self.immediate, 0x0E: self.immediate, 0x0F: self.immediate,
                   0x19: self.immediate, 0x1F: self.special3, 0x11: self.cop1,
                   0x13: self.cop1x, 0x23: self.memory, 0x2B: self.memory, 0x35: self.memory,
                   0x3D: self.memory, 0x37: self.memory, 0x3F: self.memory,
                   0x27: self.memory, 0x28: self.memory}.get(opcode)
        if handler is None:
            self.fail()
        return handler()

    def sixty_four(self):
        if self.bits != 64:
            self.fail("a MIPS64 instruction in MIPS32 code")

    # ---- Immediates ----

    IMMEDIATE_NAMES = {0x09: "ADDIU", 0x0A: "SLTI", 0x0B: "SLTIU", 0x0C: "ANDI", 0x0D: "ORI",
                       0x0E: "XORI", 0x0F: "LUI", 0x19: "DADDIU"}

    def immediate(self):
        raw = self.raw
        operation = self.IMMEDIATE_NAMES[field(raw, 31, 26)]
        self.named(operation)
        rs, rt, imm = field(raw, 25, 21), field(raw, 20, 16), field(raw, 15, 0)
        bits = self.bits
        signed = z3.BitVecVal(sign_extend(imm, 16) % (1 << bits), bits)
        unsigned = z3.BitVecVal(imm, bits)
        one, zero = z3.BitVecVal(1, bits), z3.BitVecVal(0, bits)
        a = self.gpr(rs)
        if operation == "ADDIU":
            value = self.word_result(self.word(rs, operation, "rs")
                                     + z3.BitVecVal(sign_extend(imm, 16) % (1 << 32), 32))
        elif operation == "DADDIU":
            self.sixty_four()
            value = a + signed
        elif operation == "SLTI":
            value = z3.If(a < signed, one, zero)
        elif operation == "SLTIU":
            value = z3.If(z3.ULT(a, signed), one, zero)
        elif operation == "ANDI":
            value = a & unsigned
        elif operation == "ORI":
            value = a | unsigned
        elif operation == "XORI":
            value = a ^ unsigned
        else:  # LUI: the immediate in bits 31..16, sign-extended
            if rs:
                self.fail("LUI with a nonzero rs field")
            # A relocated %hi (of $gp's distance) holds more than its number
            # where a link puts the object's pieces apart.
            value = (self.word_result(z3.BitVecVal(imm << 16, 32))
                     + self.machine.correction(self.insn.address, 4))
        self.set_gpr(rt, value)
        return self.next()

    # ---- SPECIAL ----

    SPECIAL_NAMES = {0x00: "SLL", 0x02: "SRL", 0x03: "SRA", 0x04: "SLLV", 0x06: "SRLV",
                     0x07: "SRAV", 0x08: "JR", 0x09: "JALR", 0x12: "MFLO", 0x13: "MTLO",
                     0x0A: "MOVZ", 0x0B: "MOVN", 0x14: "DSLLV",
                     0x16: "DSRLV", 0x17: "DSRAV", 0x21: "ADDU", 0x23: "SUBU", 0x24: "AND",
                     0x25: "OR", 0x26: "XOR", 0x27: "NOR", 0x2A: "SLT", 0x2B: "SLTU",
                     0x2D: "DADDU", 0x2F: "DSUBU", 0x38: "DSLL", 0x3A: "DSRL", 0x3B: "DSRA",
                     0x3C: "DSLL32", 0x3E: "DSRL32", 0x3F: "DSRA32"}

    def special(self):
        raw = self.raw
        function = field(raw, 5, 0)
        operation = self.SPECIAL_NAMES.get(function)
        if operation is None:
            self.fail()
        self.named(operation)
        rs, rt, rd, sa = (field(raw, 25, 21), field(raw, 20, 16), field(raw, 15, 11),
                          field(raw, 10, 6))
        if operation == "JR":
            if rt or rd or sa & 0xF:  # bits 10..6: the hint, 0 or 0x10 (hazard barrier)
                self.fail("JR with nonzero reserved fields")
            return self.control(operation)
        if operation == "JALR":
            # jalr $t9 with the link in ra: the PIC call of a function of the file.
            if rt or rd != 31 or rs != 25 or sa & 0xF:
                self.fail("JALR other than jalr $t9 linking in $ra")
            return self.control(operation)
        if operation in ("MFLO", "MTLO"):
            # LO as a register of its own (no multiply or divide is modelled).
            if rt or sa or (rs if operation == "MFLO" else rd):
                self.fail(f"{operation} with nonzero reserved fields")
            if operation == "MTLO":
                self.state.registers["lo"] = self.gpr(rs)
            else:
                self.set_gpr(rd, self.state.registers["lo"])
            return self.next()
        bits = self.bits
        one, zero = z3.BitVecVal(1, bits), z3.BitVecVal(0, bits)
        a, b = self.gpr(rs), self.gpr(rt)
        # The fixed-zero fields: rs of the immediate shifts (1 there is ROTR),
        # sa of the register forms (1 in SRLV's is ROTRV).
        if operation in ("SLL", "SRL", "SRA", "DSLL", "DSRL", "DSRA", "DSLL32", "DSRL32",
                         "DSRA32") and rs:
            self.fail("a rotate or a reserved rs field")
        if operation not in ("SLL", "SRL", "SRA", "DSLL", "DSRL", "DSRA", "DSLL32", "DSRL32",
                             "DSRA32") and sa:
            self.fail("a reserved sa field (or a rotate)")
        if operation.startswith("D"):  # the doubleword operations
            self.sixty_four()
        if operation == "SLL":
            value = self.word_result(z3.Extract(31, 0, b) << sa)
        elif operation == "SRL":
            value = self.word_result(z3.LShR(self.word(rt, operation, "rt"), sa))
        elif operation == "SRA":
            value = self.word_result(self.word(rt, operation, "rt") >> sa)
        elif operation in ("SLLV", "SRLV", "SRAV"):
            count = z3.Extract(31, 0, a) & 31  # the low five bits of rs
            if operation == "SLLV":
                value = self.word_result(z3.Extract(31, 0, b) << count)
            elif operation == "SRLV":
                value = self.word_result(z3.LShR(self.word(rt, operation, "rt"), count))
            else:
                value = self.word_result(self.word(rt, operation, "rt") >> count)
        elif operation in ("DSLLV", "DSRLV", "DSRAV"):
            count = a & 63  # the low six bits of rs
            value = {"DSLLV": b << count, "DSRLV": z3.LShR(b, count),
                     "DSRAV": b >> count}[operation]
        elif operation in ("DSLL", "DSRL", "DSRA", "DSLL32", "DSRL32", "DSRA32"):
            amount = sa + (32 if operation.endswith("32") else 0)
            value = {"DSLL": b << amount, "DSRL": z3.LShR(b, amount),
                     "DSRA": b >> amount}[operation[:4]]
        elif operation == "MOVZ":
            value = z3.If(b == 0, a, self.gpr(rd))
        elif operation == "MOVN":
            value = z3.If(b != 0, a, self.gpr(rd))
        elif operation == "ADDU":
            value = self.word_result(self.word(rs, operation, "rs") + self.word(rt, operation,
                                                                                "rt"))
        elif operation == "SUBU":
            value = self.word_result(self.word(rs, operation, "rs") - self.word(rt, operation,
                                                                                "rt"))
        elif operation == "DADDU":
            value = a + b
        elif operation == "DSUBU":
            value = a - b
        elif operation == "AND":
            value = a & b
        elif operation == "OR":
            value = a | b
        elif operation == "XOR":
            value = a ^ b
        elif operation == "NOR":
            value = ~(a | b)
        elif operation == "SLT":
            value = z3.If(a < b, one, zero)
        else:  # SLTU
            value = z3.If(z3.ULT(a, b), one, zero)
        self.set_gpr(rd, value)
        return self.next()

    # ---- SPECIAL3: EXT, DEXT ----

    def special3(self):
        raw = self.raw
        function = field(raw, 5, 0)
        rs, rt = field(raw, 25, 21), field(raw, 20, 16)
        msbd, lsb = field(raw, 15, 11), field(raw, 10, 6)
        if function == 0x00:
            self.named("EXT")
            if lsb + msbd > 31:
                self.fail("EXT with pos + size beyond 32: UNPREDICTABLE")
            value = self.word_result(z3.ZeroExt(31 - msbd, z3.Extract(
                lsb + msbd, lsb, self.word(rs, "EXT", "rs"))))
        elif function == 0x03:
            self.named("DEXT")
            self.sixty_four()
            value = z3.ZeroExt(63 - msbd, z3.Extract(lsb + msbd, lsb, self.gpr(rs)))
        else:
            self.fail()
        self.set_gpr(rt, value)
        return self.next()

    # ---- Memory ----

    MEMORY = {0x23: ("LW", 4, False, False), 0x2B: ("SW", 4, True, False),
              0x27: ("LWU", 4, False, False), 0x28: ("SB", 1, True, False),
              0x37: ("LD", 8, False, False), 0x3F: ("SD", 8, True, False),
              0x35: ("LDC1", 8, False, True), 0x3D: ("SDC1", 8, True, True)}

    def memory(self):
        raw = self.raw
        operation, size, store, fp = self.MEMORY[field(raw, 31, 26)]
        self.named(operation)
        if operation in ("LD", "SD", "LWU"):
            self.sixty_four()
        base, rt = field(raw, 25, 21), field(raw, 20, 16)
        address = self.gpr(base) + z3.BitVecVal(sign_extend(field(raw, 15, 0), 16)
                                                % (1 << self.bits), self.bits)
        return self.transfer(address, rt, size, store, fp)

    def cop1x(self):
        raw = self.raw
        if field(raw, 5, 0) != 0x01 or field(raw, 15, 11):
            self.fail()
        self.named("LDXC1")
        self.sixty_four()
        base, index, fd = field(raw, 25, 21), field(raw, 20, 16), field(raw, 10, 6)
        return self.transfer(self.gpr(base) + self.gpr(index), fd, 8, False, True)

    def transfer(self, address, register, size, store, fp):
        address = z3.simplify(address)
        if store:
            value = self.fpr(register) if fp else z3.Extract(8 * size - 1, 0, self.gpr(register))
            self.machine.store(self.state, address, value, size, self.where)
        else:
            value = self.load(address, size)
            if fp:
                self.set_fpr(register, value)
            elif size == 4 and self.operation == "LWU":
                self.set_gpr(register, z3.ZeroExt(32, value))
            elif size == 4:
                self.set_gpr(register, self.word_result(value))
            else:
                self.set_gpr(register, value)
        return self.next()

    def load(self, address, size):
        """size bytes at address: a local GOT entry (core.elf_mips), else what the
        machine lets be read.  A local GOT entry holds an address of the file,
        which the loader moves with the file: its value when it runs."""
        fixed = self.machine.file_address(address)
        if fixed is not None:
            value = mips_elf.got_entry(self.machine.image, fixed, size)
            if value is not None:
                self.state.accesses.append(Access("read", "the local GOT", z3.BoolVal(
                    fixed % size == 0), self.where))
                image = self.machine.image
                return self.machine.moved(value, mips_elf.got_entry_placement(image, fixed))
        return self.machine.load(self.state, address, size, size, self.where)

    # ---- Floating point ----

    def cop1(self):
        raw = self.raw
        fmt, function = field(raw, 25, 21), field(raw, 5, 0)
        ft, fs, fd = field(raw, 20, 16), field(raw, 15, 11), field(raw, 10, 6)
        if fmt in self.MOVES:
            return self.move(fmt, ft, fs)
        if fmt != 0x11 or function not in (0x00, 0x01, 0x06):
            self.fail()
        if function == 0x06:
            self.named("MOV.D")
            if ft:
                self.fail("MOV.D with a nonzero ft field")
            self.set_fpr(fd, self.fpr(fs))
            return self.next()
        kind = "add" if function == 0x00 else "sub"
        self.named("ADD.D" if kind == "add" else "SUB.D")
        r = self.state.registers
        control = r["fcsr_control"]
        fixed = z3.simplify(control & (FCSR_ENABLES | FCSR_FS))
        if not (z3.is_bv_value(fixed) and fixed.as_long() == 0):
            self.fail("FCSR's enables and FS are not provably clear: not modelled")
        rm = z3.simplify(control & FCSR_RM)
        if not z3.is_bv_value(rm):
            self.fail("FCSR's RM is not known")
        rounding = ROUNDING_OF_RM[rm.as_long()]
        if not z3.eq(z3.simplify(rounding), z3.simplify(self.machine.rounding)):
            self.fail("FCSR's rounding mode is not the direction of the proof")
        a, b = self.fpr(fs), self.fpr(ft)
        result = self.machine.float_operation(self.state, kind, a, b, self.where)
        nan2008 = z3.simplify(control & FCSR_NAN2008) != 0
        raised = fp_exceptions(kind, a, b, rounding, nan2008)
        # The cause field holds this operation's exceptions; the flags keep them.
        r["fcsr_status"] = z3.simplify((r["fcsr_status"] & FCSR_FLAGS) | raised
                                       | raised << CAUSE_SHIFT)
        self.set_fpr(fd, result)
        return self.next()

    # The moves between a general and an FP register, by the fmt field.
    MOVES = {0x00: "MFC1", 0x01: "DMFC1", 0x03: "MFHC1", 0x04: "MTC1", 0x05: "DMTC1",
             0x07: "MTHC1"}

    def move(self, fmt, rt, fs):
        """MFC1/MTC1 the low word of fs, MFHC1/MTHC1 its high word, DMFC1/DMTC1
        (MIPS64) the doubleword; an even fs in O32 (fpr), where FR=0's pair and
        FR=1's register hold the same words.  MTC1 leaves the high word
        UNPREDICTABLE in FR=1: an unknown (MTHC1 then writes it)."""
        operation = self.MOVES[fmt]
        self.named(operation)
        if field(self.raw, 10, 0):
            self.fail(f"{operation} with nonzero reserved fields")
        if operation.startswith("D"):
            self.sixty_four()
        old = self.fpr(fs)
        if operation == "MFC1":
            self.set_gpr(rt, self.word_result(z3.Extract(31, 0, old)))
        elif operation == "MFHC1":
            self.set_gpr(rt, self.word_result(z3.Extract(63, 32, old)))
        elif operation == "DMFC1":
            self.set_gpr(rt, old)
        elif operation == "DMTC1":
            self.set_fpr(fs, self.gpr(rt))
        elif operation == "MTC1":
            high = self.machine.fresh(f"mtc1_high_0x{self.insn.address:x}", 32)
            self.set_fpr(fs, z3.Concat(high, z3.Extract(31, 0, self.gpr(rt))))
        else:  # MTHC1
            self.set_fpr(fs, z3.Concat(z3.Extract(31, 0, self.gpr(rt)), z3.Extract(31, 0, old)))
        return self.next()

    # ---- Branches ----

    def regimm(self):
        rt = field(self.raw, 20, 16)
        if rt not in (0x00, 0x01):
            self.fail("a REGIMM form other than BLTZ/BGEZ (a likely branch, BAL, a trap)")
        return self.branch()

    BRANCH_NAMES = {0x04: "BEQ", 0x05: "BNE", 0x06: "BLEZ", 0x07: "BGTZ"}

    def call(self, state, target, link, where):
        """After JALR's slot: the function of the file at target ($t9, a run-time
        address of one place of the file), entered with ra the link.  A linker
        may turn the jalr that R_MIPS_JALR marks into a BAL of its symbol: the
        same call, as the call site's symbol must be that place."""
        address = self.machine.file_address(target)
        if address is None:
            raise NotModelled(where, f"a call through $t9 = {z3.simplify(target)}: not "
                              "one function of the file")
        callee = self.machine.call_target(address, where, site=self.insn.address, size=4)
        if not callee.local and any(name in INTEGER_ROUTINES for name in callee.names):
            return self.integer_call(state, callee, link, where)
        return self.machine.enter(state, callee, self.insn.address + 8, link, where)

    def integer_call(self, state, callee, link, where):
        """One of libgcc's 64-bit shifts (symbolic_machine.integer_call), O32 only:
        the value in a0:a1 (a0 the low word), the count in a2, the result in
        v0:v1; every register the convention does not keep unknown after it
        (gp too: PIC code reloads it), FCSR as it was (the routines are
        integer code); it returns to the link."""
        if self.bits != 32:
            raise NotModelled(where, f"a call of {callee.names[0]} in N64 code: not modelled")
        r = state.registers
        result = self.machine.integer_call(state, callee.names, z3.Concat(r["a1"], r["a0"]),
                                           r["a2"], where, callee)
        kept = set(self.isa.callee_saved) | {"zero", "sp"}
        for name in self.isa.registers:
            if name not in kept and not name.startswith("fcsr"):
                r[name] = self.machine.fresh(f"{name}_after_{callee.names[0]}",
                                             self.isa.register_bits.get(name, self.bits))
        r["v0"], r["v1"] = z3.Extract(31, 0, result), z3.Extract(63, 32, result)
        back = self.machine.file_address(link)
        if back is None:
            raise NotModelled(where, f"the link of a call of {callee.names[0]} is not an "
                              "address of the file")
        state.pc = back
        return state

    def branch(self):
        raw = self.raw
        opcode = field(raw, 31, 26)
        operation = ("BLTZ", "BGEZ")[field(raw, 20, 16)] if opcode == 1 else \
            self.BRANCH_NAMES[opcode]
        self.named(operation)
        if operation in ("BLEZ", "BGTZ") and field(raw, 20, 16):
            self.fail("a reserved rt field")
        return self.control(operation)

    def control(self, operation):
        """A branch or JR: condition and target read now, the delay slot run, then
        the transfer."""
        if self.in_slot:
            self.fail("a control transfer in a delay slot: UNPREDICTABLE")
        raw = self.raw
        rs, rt = field(raw, 25, 21), field(raw, 20, 16)
        a, b = self.gpr(rs), self.gpr(rt)
        zero = z3.BitVecVal(0, self.bits)
        fall_through = self.insn.address + 8
        if operation == "JALR":
            # The link is written before the slot runs (GPR[rd] <- PC + 8).
            target = a
            link = self.machine.runtime(fall_through)
            self.set_gpr(31, link)
        elif operation == "JR":
            target = a
        else:
            offset = sign_extend(field(raw, 15, 0), 16) << 2
            target = (self.insn.address + 4 + offset) % (1 << self.bits)
            taken = {"BEQ": a == b, "BNE": a != b, "BLEZ": a <= zero, "BGTZ": a > zero,
                     "BLTZ": a < zero, "BGEZ": a >= zero}[operation]
        slot = self.isa.decode(self.machine, self.insn.address + 4)
        states = Execution(self.machine, self.state, slot, self.isa, in_slot=True).run()
        result = []
        where = self.where
        for state in states:
            if operation == "JALR":
                result.append(self.call(state, target, link, where))
                continue
            if operation == "JR":
                if not self.machine.leave(state, target, where):
                    state.returned_to = target
                result.append(state)
                continue
            for successor, went in self.machine.fork(state, taken):
                successor.pc = target if went else fall_through
                result.append(successor)
        return result
