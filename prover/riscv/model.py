# SPDX-License-Identifier: MIT
"""The RV64GC instructions that llrint's machine code meets, as Z3 terms.

Decoding is riscv.decoder's (capstone 4 has no RISC-V; the decoder's text
of every instruction is compared with binutils' objdump by
riscv/emulator.py): a 16-bit compressed form is executed as the 32-bit
instruction it expands to.  The state is the one an LP64D function can see:

- the 31 integer registers x1-x31 by their ABI names (ra, sp, gp, tp, t0-t6,
  s0-s11, a0-a7), 64 bits each; x0 reads 0 and a write to it is dropped;
- the 32 floating-point registers f0-f31 (ft0-ft11, fs0-fs11, fa0-fa7),
  64 bits each: with D every double fills its register, so no NaN boxing is
  met (an F instruction would need it; none is decoded);
- fcsr as its two fields: frm (bits 7..5, 3 bits) and fflags (bits 4..0:
  NX 0x01, UF 0x02, OF 0x04, DZ 0x08, NV 0x10); its bits 31..8 read as 0.

The rules that the shipped code relies on and that are easy to get wrong:

- the W instructions (addiw, slliw, srliw, subw, addw, ...) compute on the
  low 32 bits and sign-extend the 32-bit result to 64 bits;
- a register shift count is masked to 6 bits (sll, srl, sra) or to 5 (the
  W forms); an immediate shift of a W form is below 32 by its encoding;
- lui and auipc add the 20-bit immediate shifted by 12 and sign-extended
  from 32 bits; a branch or jump offset is from the instruction's own
  address; jalr clears bit 0 of its target;
- fadd.d/fsub.d are IEEE binary64 addition and subtraction rounded by the
  instruction's rm field: 0 RNE, 1 RTZ, 2 RDN, 3 RUP, 4 RMM, and 7 (dyn) the
  mode in frm.  rm 5 or 6, or dyn with frm 5 to 7, is an illegal
  instruction: not modelled.  Each is recorded as the machine's
  floating-point operation; one whose mode is not the proof's direction (a
  static rm, or frm changed by the code) is recorded the same way with its
  own rounding, so that the call and flag claims see it.  A NaN result is any NaN encoding (the
  processor gives the canonical 0x7FF8000000000000, one of them), as
  ir_to_z3 gives it.  The flags they raise are ORed into fflags: NV for a
  signalling NaN operand or infinities that cancel, OF when the result
  rounded with an unbounded exponent exceeds the largest double, NX when
  the rounded result is not the exact one (overflow included); never UF (a
  tiny sum of doubles is exact, and RISC-V raises UF only for a tiny
  inexact result) and never DZ;
- fmv.x.d and fmv.d.x move the 64 bits unchanged; fsgnj.d, fsgnjn.d and
  fsgnjx.d are sign operations that raise no flag;
- csrrw/csrrs/csrrc and their immediate forms on fflags (0x001), frm
  (0x002) and fcsr (0x003): the old value to rd, then the write (none for
  csrrs/csrrc with rs1 = x0 or an immediate of 0).  Any other CSR is not
  modelled.

The calling convention (LP64D, the RISC-V psABI): x arrives in fa0, the
result returns in a0; at the entry sp is a multiple of 16 and ra holds the
return address; there is no red zone; s0-s11 (x8, x9, x18-x27), fs0-fs11
(f8, f9, f18-f27) and sp are callee-saved, gp and tp are not touched, and
frm (dynamic rounding mode) is preserved across the call while fflags are
status that the function may raise.  A return is `jalr x0, imm(rs1)`
(ret, c.jr): every jump through a register with the link discarded is taken
as leaving the function, and the ABI claim proves that it goes to ra at the
entry.

Assumptions, beyond those of the prover:

- the code is the object as the assembler wrote it, relocated by a linker
  that does not relax (R_RISCV_RELAX is a marker only; riscv.emulator
  compares the relocated bytes with GNU ld --no-relax's); a relaxing link
  can change instructions, and is covered by proving the linked shared
  object.  Alignment padding (R_RISCV_ALIGN), which ld shrinks even without
  relaxing, is refused where the code reaches it;
- ra at the entry is even: it is the address of the instruction after the
  caller's call (2-byte aligned with C), and jalr clears bit 0 of its
  target;
- frm at the entry is the caller's direction (fesetround writes only frm);
  the proof puts RNE, RUP, RDN or RTZ there;
- no misaligned access: the ABI claim requires every access aligned for its
  size, stricter than Linux, which completes a misaligned one.

A file that is not ELF64 or whose e_flags do not say the double-float ABI
(LP64 soft-float passes x in a0; RV32 and RVE differ further) is refused.

Anything else (another instruction, a call (jal or jalr that links) of anything
but a local function of the file, which the core enters, ebreak,
ecall, a CSR not listed, a rounding mode that is not concrete) raises
symbolic_machine.NotModelled with the address, the bytes and the
instruction.
"""

import z3

from prover.core import binary64_exceptions, rounding_fields
from prover.core.operation_claims import Operation
from prover.core.symbolic_machine import InstructionStep, NotModelled, instruction_text
from prover.riscv import decoder

FLOAT64 = z3.Float64()

X_NAMES = ("zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1",
           "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7",
           "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11",
           "t3", "t4", "t5", "t6")
F_NAMES = tuple(f"ft{k}" for k in range(8)) + ("fs0", "fs1") + tuple(
    f"fa{k}" for k in range(8)) + tuple(f"fs{k}" for k in range(2, 12)) + tuple(
    f"ft{k}" for k in range(8, 12))

# fflags, bits 4..0.
NX, UF, OF, DZ, NV = 0x01, 0x02, 0x04, 0x08, 0x10
CSR_FFLAGS, CSR_FRM, CSR_FCSR = 0x001, 0x002, 0x003

# The rounding-mode field (rm of an instruction, or frm) by its value.
ROUNDING_OF_FIELD = {0: z3.RNE(), 1: z3.RTZ(), 2: z3.RTN(), 3: z3.RTP(), 4: z3.RNA()}
DYNAMIC = 7

LOAD_SIZES = {"lb": (1, True), "lh": (2, True), "lw": (4, True), "ld": (8, True),
              "lbu": (1, False), "lhu": (2, False), "lwu": (4, False)}
STORE_SIZES = {"sb": 1, "sh": 2, "sw": 4, "sd": 8}
BRANCH_CONDITIONS = {
    "beq": lambda a, b: a == b, "bne": lambda a, b: a != b,
    "blt": lambda a, b: a < b, "bge": lambda a, b: a >= b,
    "bltu": lambda a, b: z3.ULT(a, b), "bgeu": lambda a, b: z3.UGE(a, b),
}


def describe(insn):
    return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)


def to_float(bits):
    return z3.fpBVToFP(bits, FLOAT64)


def field_of(rounding):
    """The rm/frm value of one of Z3's rounding modes."""
    return rounding_fields.field_of(rounding, ROUNDING_OF_FIELD, "RISC-V rounding mode")


def bv64(value):
    return z3.BitVecVal(value % (1 << 64), 64)


def fp_flags(kind, a_bits, b_bits, rounding):
    """The fflags (a 5-bit term) that fadd.d/fsub.d raise, rounded by rounding."""
    raised = binary64_exceptions.add_exceptions(kind, a_bits, b_bits, rounding)
    return binary64_exceptions.flag_bits(5, (raised.invalid, NV), (raised.overflow, OF),
                                         (raised.inexact, NX))


# e_flags of a RISC-V ELF file: the floating-point ABI (bits 2..1) and RVE.
EF_RISCV_FLOAT_ABI = 0x0006
EF_RISCV_FLOAT_ABI_DOUBLE = 0x0004
EF_RISCV_RVE = 0x0008


def check_file(image):
    """Only RV64 code of the LP64D ABI is modelled: ELF64, doubles in F registers."""
    elf = image.elf
    if elf.bits != 64:
        raise NotModelled(elf.what, "32-bit RISC-V (RV32) code is not modelled")
    if elf.flags & EF_RISCV_RVE:
        raise NotModelled(elf.what, "RVE code (16 integer registers) is not modelled")
    if elf.flags & EF_RISCV_FLOAT_ABI != EF_RISCV_FLOAT_ABI_DOUBLE:
        raise NotModelled(elf.what, f"the float ABI of e_flags 0x{elf.flags:x} is not LP64D "
                          "(doubles in F registers): not modelled")


class RV64:
    name = "riscv64 RV64GC LP64D"
    registers = X_NAMES[1:] + F_NAMES + ("frm", "fflags")
    register_bits = {"frm": 3, "fflags": 5}
    pointer_bits = 64
    flags = ()
    stack_pointer = "sp"
    stack_alignment = (16, 0)
    incoming_bytes = 0  # no argument on the stack
    red_zone = 0
    callee_saved = ("s0", "s1") + tuple(f"s{k}" for k in range(2, 12)) + (
        "fs0", "fs1") + tuple(f"fs{k}" for k in range(2, 12)) + ("gp", "tp")
    preserved_state = ("frm",)
    sp_at_return = 0

    def __init__(self):
        self.decoded = {}

    # ---- The convention ----

    def entry(self, machine, state):
        check_file(machine.image)
        state.registers["fa0"] = machine.argument
        state.registers["frm"] = z3.BitVecVal(field_of(machine.rounding), 3)
        # ra is the address of the caller's next instruction, 2-byte aligned
        # with C: a return's jalr, which clears bit 0, goes exactly there.
        machine.assume(z3.Extract(0, 0, state.registers["ra"]) == 0)

    def return_address(self, machine):
        return machine.initial.registers["ra"]

    def result(self, state):
        return state.registers["a0"]

    def status_flags_claim(self, initial, final, inexact):
        """fflags at a return: the caller's, and NX exactly when `inexact` holds."""
        raised = z3.If(inexact, z3.BitVecVal(NX, 5), z3.BitVecVal(0, 5))
        return final.registers["fflags"] == initial.registers["fflags"] | raised

    # ---- Decoding ----

    def decode(self, machine, address):
        if address not in self.decoded:
            end = machine.function.address + machine.function.size
            code = machine.fetch(address, min(4, end - address))
            try:
                self.decoded[address] = decoder.decode(code, address)
            except decoder.Undecoded as error:
                raise NotModelled(instruction_text(address, error.raw, "(undecoded)", ""),
                                  error.message) from error
        return self.decoded[address]

    # ---- Executing ----

    def step(self, machine, state):
        return Step.at_pc(self, machine, state)


class Step(InstructionStep):
    """One instruction on one state."""

    describe = staticmethod(describe)

    # -- registers --

    def x(self, n):
        return bv64(0) if n == 0 else self.state.registers[X_NAMES[n]]

    def set_x(self, n, value):
        if n != 0:  # x0 stays 0
            self.state.registers[X_NAMES[n]] = z3.simplify(value)

    def f(self, n):
        return self.state.registers[F_NAMES[n]]

    def set_f(self, n, value):
        self.state.registers[F_NAMES[n]] = z3.simplify(value)

    def next(self):
        self.state.pc = self.following
        return [self.state]

    # -- dispatch --

    def run(self):
        op = self.insn.op
        if op in INTEGER_REGISTER:
            return self.register_operation(op)
        if op in INTEGER_IMMEDIATE:
            return self.immediate_operation(op)
        if op in BRANCH_CONDITIONS:
            return self.branch(op)
        if op in LOAD_SIZES:
            return self.load(op)
        if op in STORE_SIZES:
            return self.store(op)
        if op.startswith("csrr"):
            return self.csr(op)
        handler = {
            "lui": self.lui, "auipc": self.auipc, "jal": self.jal, "jalr": self.jalr,
            "fld": self.fld, "fsd": self.fsd, "fmv.x.d": self.fmv_x_d, "fmv.d.x": self.fmv_d_x,
            "fsgnj.d": self.sign_injection, "fsgnjn.d": self.sign_injection,
            "fsgnjx.d": self.sign_injection,
            "fadd.d": lambda: self.fp_arithmetic("add"),
            "fsub.d": lambda: self.fp_arithmetic("sub"),
        }.get(op)
        if handler is None:
            self.fail("the instruction is not modelled")
        return handler()

    # -- integer --

    def register_operation(self, op):
        a, b = self.x(self.insn.rs1), self.x(self.insn.rs2)
        self.set_x(self.insn.rd, INTEGER_REGISTER[op](a, b))
        return self.next()

    def immediate_operation(self, op):
        a = self.x(self.insn.rs1)
        self.set_x(self.insn.rd, INTEGER_IMMEDIATE[op](a, self.insn.imm))
        return self.next()

    def lui(self):
        self.set_x(self.insn.rd, bv64(self.insn.imm))
        return self.next()

    def auipc(self):
        self.set_x(self.insn.rd, self.machine.relative((self.insn.address + self.insn.imm)
                                                       % (1 << 64), self.insn.address,
                                                       self.insn.size))
        return self.next()

    # -- control flow --

    def branch(self, op):
        taken = BRANCH_CONDITIONS[op](self.x(self.insn.rs1), self.x(self.insn.rs2))
        target = (self.insn.address + self.insn.imm) % (1 << 64)
        successors = []
        for successor, holds in self.machine.fork(self.state, taken):
            successor.pc = target if holds else self.following
            successors.append(successor)
        return successors

    def jal(self):
        target = (self.insn.address + self.insn.imm) % (1 << 64)
        if self.insn.rd != 0:
            return self.call(target, self.insn.address, self.insn.size)
        self.state.pc = target
        return [self.state]

    def jalr(self):
        summed = z3.simplify(self.x(self.insn.rs1) + self.insn.imm)
        target = z3.simplify(summed & ~bv64(1))
        if self.insn.rd != 0:
            # A call: the auipc before it and this jalr are one relocated pair
            # (R_RISCV_CALL_PLT), its target one place of the file (the base,
            # a multiple of 4 KiB, keeps bit 0 of the sum as the file's).
            address = self.machine.file_address(summed)
            if address is None:
                # Another file's routine (its slot lies apart from the code):
                # named by the pair's relocation, and refused by the core.
                found = self.machine.image.call_sites.get(self.insn.address - 4)
                if found is not None:
                    callee = self.machine.call_target(found[1], self.where,
                                                      site=self.insn.address - 4, size=8)
                    if not callee.local:
                        return self.call(found[1], self.insn.address - 4, 8)
                self.fail("a call (jalr that links) to an address that is not one place of "
                          "the file")
            return self.call(address & ~1, self.insn.address - 4, 8)
        # Leaving a function of the file called here, or llrint itself (the
        # ABI claim proves where to).
        if not self.machine.leave(self.state, target, self.where):
            self.state.returned_to = target
        return [self.state]

    def call(self, target, site, size):
        """jal or jalr that links: the file's own function entered through the
        core, rd the next instruction's address where it runs."""
        machine = self.machine
        callee = machine.call_target(target, self.where, site=site, size=size)
        if callee.local and machine.image.section_at(target) is not \
                machine.image.section_at(self.insn.address):
            # The pair's auipc took the distance as this placement has it.
            self.fail(f"a call of {callee.names[0]} in another section than the call's")
        if machine.is_routine(callee):
            self.fail(f"a call of {callee.names[0]}: the platform's addition is fadd.d here")
        pushed = machine.runtime(self.following)
        self.set_x(self.insn.rd, pushed)
        return [machine.enter(self.state, callee, self.following, pushed, self.where)]

    # -- memory --

    def address(self):
        return z3.simplify(self.x(self.insn.rs1) + self.insn.imm)

    def load(self, op):
        size, signed = LOAD_SIZES[op]
        value = self.machine.load(self.state, self.address(), size, size, self.where)
        if size < 8:
            value = (z3.SignExt if signed else z3.ZeroExt)(64 - 8 * size, value)
        self.set_x(self.insn.rd, value)
        return self.next()

    def store(self, op):
        size = STORE_SIZES[op]
        value = z3.Extract(8 * size - 1, 0, self.x(self.insn.rs2))
        self.machine.store(self.state, self.address(), z3.simplify(value), size, self.where)
        return self.next()

    def fld(self):
        self.set_f(self.insn.rd, self.machine.load(self.state, self.address(), 8, 8, self.where))
        return self.next()

    def fsd(self):
        self.machine.store(self.state, self.address(), self.f(self.insn.rs2), 8, self.where)
        return self.next()

    # -- floating point --

    def fmv_x_d(self):
        self.set_x(self.insn.rd, self.f(self.insn.rs1))
        return self.next()

    def fmv_d_x(self):
        self.set_f(self.insn.rd, self.x(self.insn.rs1))
        return self.next()

    def sign_injection(self):
        a, b = self.f(self.insn.rs1), self.f(self.insn.rs2)
        sign_a, sign_b = z3.Extract(63, 63, a), z3.Extract(63, 63, b)
        sign = {"fsgnj.d": sign_b, "fsgnjn.d": ~sign_b, "fsgnjx.d": sign_a ^ sign_b}[self.insn.op]
        self.set_f(self.insn.rd, z3.Concat(sign, z3.Extract(62, 0, a)))
        return self.next()

    def rounding(self):
        """The rounding mode of the instruction: its static rm, or frm for dyn."""
        rm = self.insn.rm
        if rm == DYNAMIC:
            frm = z3.simplify(self.state.registers["frm"])
            if not z3.is_bv_value(frm):
                self.fail("frm is not a known value here: not modelled")
            rm = frm.as_long()
            if rm not in ROUNDING_OF_FIELD:
                self.fail(f"frm holds the reserved mode {rm}: an illegal instruction, "
                          "not modelled")
        if rm not in ROUNDING_OF_FIELD:
            self.fail(f"the reserved rounding mode {rm}: an illegal instruction, not modelled")
        return ROUNDING_OF_FIELD[rm]

    def fp_arithmetic(self, kind):
        rounding = self.rounding()
        a, b = self.f(self.insn.rs1), self.f(self.insn.rs2)
        if z3.eq(z3.simplify(rounding), z3.simplify(self.machine.rounding)):
            result = self.machine.float_operation(self.state, kind, a, b, self.where)
        else:
            result = self.other_direction(kind, a, b, rounding)
        self.set_f(self.insn.rd, result)
        flags = self.state.registers["fflags"]
        self.state.registers["fflags"] = z3.simplify(flags | fp_flags(kind, a, b, rounding))
        return self.next()

    def other_direction(self, kind, a, b, rounding):
        """An operation rounded otherwise than the proof's direction (a static rm,
        or frm changed): recorded as the machine records its own."""
        exact = (z3.fpAdd if kind == "add" else z3.fpSub)(rounding, to_float(a), to_float(b))
        nan = self.machine.fresh("nan", 64)
        self.machine.assume(z3.fpIsNaN(to_float(nan)))
        result = z3.If(z3.fpIsNaN(exact), nan, z3.fpToIEEEBV(exact))
        self.state.operations.append(Operation(kind, self.machine.condition(self.state), (a, b),
                                               result, self.where, instruction=True))
        return result

    # -- the floating-point CSRs --

    def csr_value(self, csr):
        r = self.state.registers
        if csr == CSR_FFLAGS:
            return z3.ZeroExt(59, r["fflags"])
        if csr == CSR_FRM:
            return z3.ZeroExt(61, r["frm"])
        return z3.ZeroExt(56, z3.Concat(r["frm"], r["fflags"]))

    def set_csr(self, csr, value):
        r = self.state.registers
        if csr == CSR_FFLAGS:
            r["fflags"] = z3.simplify(z3.Extract(4, 0, value))
        elif csr == CSR_FRM:
            r["frm"] = z3.simplify(z3.Extract(2, 0, value))
        else:
            r["fflags"] = z3.simplify(z3.Extract(4, 0, value))
            r["frm"] = z3.simplify(z3.Extract(7, 5, value))

    def csr(self, op):
        csr = self.insn.csr
        if csr not in (CSR_FFLAGS, CSR_FRM, CSR_FCSR):
            self.fail(f"the CSR 0x{csr:03x} is not modelled")
        old = self.csr_value(csr)
        immediate = op.endswith("i")
        source = bv64(self.insn.rs1) if immediate else self.x(self.insn.rs1)
        kind = op[4]  # csrr(w|s|c)[i]
        if kind == "w":
            new = source
        elif self.insn.rs1 == 0:
            new = None  # csrrs/csrrc with x0 or an immediate 0: no write
        elif kind == "s":
            new = old | source
        else:
            new = old & ~source
        if new is not None:
            self.set_csr(csr, new)
        self.set_x(self.insn.rd, old)
        return self.next()


def shift64(operation):
    return lambda a, b: operation(a, b & 0x3F)


def word(operation):
    """A W instruction: on the low 32 bits, the result sign-extended."""
    return lambda a, b: z3.SignExt(32, operation(z3.Extract(31, 0, a), z3.Extract(31, 0, b)))


INTEGER_REGISTER = {
    "add": lambda a, b: a + b, "sub": lambda a, b: a - b,
    "sll": shift64(lambda a, n: a << n), "srl": shift64(z3.LShR),
    "sra": shift64(lambda a, n: a >> n),
    "slt": lambda a, b: z3.If(a < b, bv64(1), bv64(0)),
    "sltu": lambda a, b: z3.If(z3.ULT(a, b), bv64(1), bv64(0)),
    "xor": lambda a, b: a ^ b, "or": lambda a, b: a | b, "and": lambda a, b: a & b,
    "addw": word(lambda a, b: a + b), "subw": word(lambda a, b: a - b),
    "sllw": word(lambda a, b: a << (b & 0x1F)), "srlw": word(lambda a, b: z3.LShR(a, b & 0x1F)),
    "sraw": word(lambda a, b: a >> (b & 0x1F)),
}

INTEGER_IMMEDIATE = {
    op: (lambda operation: lambda a, imm: operation(a, bv64(imm)))(INTEGER_REGISTER[base])
    for op, base in (("addi", "add"), ("slti", "slt"), ("sltiu", "sltu"), ("xori", "xor"),
                     ("ori", "or"), ("andi", "and"), ("slli", "sll"), ("srli", "srl"),
                     ("srai", "sra"), ("addiw", "addw"), ("slliw", "sllw"),
                     ("srliw", "srlw"), ("sraiw", "sraw"))
}


Model = RV64
