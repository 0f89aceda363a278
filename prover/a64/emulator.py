#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""a64.model checked against Unicorn's ARM64: the emulator's tables, one
instruction form at a time, and llrint run whole.

    python3 -m prover.a64.emulator PATH [--member NAME] [--debug-file FILE] [--states N] [--seed S]
                   [--self-test]

Three parts, each reached from a shared program's table by the ELF machine
EM_AARCH64:

- EMULATOR (emulation.Emulation): the engine (UC_ARCH_ARM64, Unicorn's default
  ARMv8 processor), the registers by the model's names (the vector
  registers through their Q ids, 128 bits, split into the model's dN and
  vN_high), N Z C V in the NZCV register's bits 31..28, the stack, the
  landing page and `ret` as the return instruction;
- Target (core.instruction_check): forms, random states, both runs and
  their differences, and the wrong models of --self-test;
- run_modes (core.function_runs): llrint run whole in each of the four
  FPCR rounding modes.

Unicorn 2.0.1 keeps FPSR's cumulative flags: an inexact FADD sets IXC
(bit 4), an overflowing one OFC and IXC, infinities that cancel and a
signalling NaN set IOC; they stay set until written.  So the flags of the
model's FADD and FSUB are compared here, with Unicorn as the reference, in
every rounding mode: FPSR is one of the registers compared after every
instruction, from random earlier flags.  The FPCR bits that Unicorn keeps
(it reads back DN, AHP, FZ, RMode, Len and Stride; the trap enables, FZ16
and AH are not there to set) are RMode by the direction and DN, AHP, Len
and Stride at random, as the model allows a caller's.

The instruction check compares every X register, sp, both halves of every
vector register, FPCR, FPSR, N Z C V, the next pc or the returned-to
address and the stack bytes around sp0.  The states: random registers with
the operand values that matter (0, 1, all ones, the sign bit and its
neighbours, the immediate and its neighbours, the other operand), shift
counts 0, 1, 31, 32, 33, 63, 64 and 255 under random upper bits in the
count register of LSLV/LSRV/ASRV/RORV, the doubles that matter in the
vector registers (zeros, subnormals, the extremes, infinities, quiet and
signalling NaNs, 0.5 and its neighbours, ties, the bias 2^52 and arguments
of the rounding range; an FADD's or FSUB's two operands both of them in
four states of ten), a load's base and index aimed at a readable address
of the file (an index sometimes large, so that the sum wraps), the return
register of RET at the landing page.

Run as a program, it checks the encodings of FURTHER the same way: forms
of the model that the shipped llrint does not use (every condition of
B.cond, CBZ CBNZ TBZ TBNZ, the other conditional selects, W forms, SBFM and BFM, the other
logical and arithmetic forms, the other loads and their extends, stores,
pre- and post-indexed and unscaled accesses and pairs at the stack, the
stack pointer as an operand, MSR and MRS of FPCR and FPSR, RET to another
register) and the instructions that the broken copies put in
(a64.arm64_broken_copies), each written in turn over the first word of llrint
in the file PATH names (in the image and in Unicorn's memory alike) and
run from --states random states; FADD and FSUB also from every pair of the
interesting doubles, each in the four rounding modes.

--self-test checks that this check can fail: the model as it is must
agree, and each wrong model of Target.mutations and a few that only these
encodings show (a pre-indexed access at the base, IOC or OFC not raised,
SBFM filling with zeros, CSINC without its increment, MSR FPSR keeping
every bit) must be caught.

Exit status 0 when every encoding agrees (with --self-test: when the model
agrees and every fault is caught), 1 with the first difference, 2 when the
file cannot be read.

The whole-function run: x in d0, random values in every other register and
in FPSR's flags, sp0 16-byte aligned, x30 the landing page; at the return
x0 is compared with the model's path (core.function_runs.compare), and
the convention is checked here: x19-x29, sp, d8-d15 and FPCR as at entry,
and FPSR the entry's with IXC added exactly when 0.5 <= |x| < 2^52 and x
is not an integer (decided on the Python float, exactly), nothing else.
"""

import argparse
import io
import math
import random
import struct
import sys

import capstone
import z3
from capstone import arm64 as C
from unicorn import Uc, UC_ARCH_ARM64, UC_MODE_ARM
from unicorn import arm64_const as U

from prover.a64 import model as a64_model
from prover.core import elf_image
from prover.core import instruction_check as check
from prover.core import llrint_contract as contract
from prover.core import printing
from prover.core.emulation import Emulation, EmulatorTables
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.symbolic_machine import NotModelled, State


# ---- The emulator's tables ----

REGISTER_IDS = {
    **{f"x{k}": getattr(U, f"UC_ARM64_REG_X{k}") for k in range(31)},
    "sp": U.UC_ARM64_REG_SP, "pc": U.UC_ARM64_REG_PC, "nzcv": U.UC_ARM64_REG_NZCV,
    "fpcr": U.UC_ARM64_REG_FPCR, "fpsr": U.UC_ARM64_REG_FPSR,
    **{f"q{k}": getattr(U, f"UC_ARM64_REG_Q{k}") for k in range(32)},
}


EMULATOR = EmulatorTables(
    engine=lambda: Uc(UC_ARCH_ARM64, UC_MODE_ARM), registers=REGISTER_IDS,
    flag_bits={"n": 1 << 31, "z": 1 << 30, "c": 1 << 29, "v": 1 << 28},
    flag_register="nzcv", pc="pc",
    stack_top=0x7FFF_FFF0_8000, landing=0x7FFF_FFE0_0000,
    return_instruction=bytes.fromhex("c0035fd6"))  # ret (to x30)

# The FPCR bits a caller may have that Unicorn keeps: DN, AHP, Len, Stride.
FPCR_CALLERS_KEPT = 0x06000000 | 0x00370000
# FPSR: the cumulative flags, QC and the AArch32 N Z C V that Unicorn keeps.
FPSR_BITS = 0xF800009F


def read_vector(e, k):
    value = e.read(f"q{k}")
    return value & (1 << 64) - 1, value >> 64


def write_vector(e, k, low, high):
    e.write(f"q{k}", high << 64 | low)


def double_value(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


# ---- The instruction check ----

SHIFT_NAMES = {C.ARM64_SFT_LSL: "lsl", C.ARM64_SFT_MSL: "msl", C.ARM64_SFT_LSR: "lsr",
               C.ARM64_SFT_ASR: "asr", C.ARM64_SFT_ROR: "ror"}
CONDITION_NAMES = {getattr(C, f"ARM64_CC_{name.upper()}"): name
                   for name in ("eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls",
                                "ge", "lt", "gt", "le", "al", "nv")}
EXTEND_NAMES = {C.ARM64_EXT_UXTB: "uxtb", C.ARM64_EXT_UXTH: "uxth", C.ARM64_EXT_UXTW: "uxtw",
                C.ARM64_EXT_UXTX: "uxtx", C.ARM64_EXT_SXTB: "sxtb", C.ARM64_EXT_SXTH: "sxth",
                C.ARM64_EXT_SXTW: "sxtw", C.ARM64_EXT_SXTX: "sxtx"}


class Target(check.EmulatorTarget):
    """Forms, random states, Unicorn and the model for a64.model."""

    def __init__(self, image, module):
        super().__init__(image, module, Emulation(image, EMULATOR), (4, 8))
        self.general = module.X_REGISTERS
        self.cs = capstone.Cs(capstone.CS_ARCH_ARM64, capstone.CS_MODE_ARM)
        self.cs.detail = True

    def raw(self, insn):
        return int.from_bytes(insn.bytes, "little")

    def is_float_arithmetic(self, insn):
        return insn.mnemonic in ("fadd", "fsub")

    def directions(self, insn):
        """FADD/FSUB in all four rounding modes; everything else in one."""
        if self.is_float_arithmetic(insn):
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- forms --

    def register_kind(self, name):
        if name in ("sp", "wsp", "xzr", "wzr"):
            return name
        return name[0]  # w, x, d, s, q

    def form(self, insn):
        """The mnemonic and each operand's kind, e.g. 'ldr d, [x, x] lsl #3'."""
        kinds, detailed = [], self.detailed(insn)
        for op in detailed.operands:
            if op.type == C.ARM64_OP_REG:
                text = self.register_kind(insn.reg_name(op.reg))
            elif op.type == C.ARM64_OP_IMM:
                text = "#imm"
            elif op.type == C.ARM64_OP_MEM:
                base = self.register_kind(insn.reg_name(op.mem.base))
                index = (self.register_kind(insn.reg_name(op.mem.index)) if op.mem.index
                         else "#imm")
                text = f"[{base}, {index}]"
                if detailed.writeback and len(detailed.operands) == len(
                        [o for o in detailed.operands if o.type != C.ARM64_OP_IMM]):
                    text += "!"  # pre-indexed (a post-indexed one has its offset after)
            else:
                text = "?"
            if op.shift.type != C.ARM64_SFT_INVALID:
                text += f" {SHIFT_NAMES[op.shift.type]} #{op.shift.value}"
            if op.ext != C.ARM64_EXT_INVALID:
                text += f" {EXTEND_NAMES[op.ext]}"
            kinds.append(text)
        if detailed.cc not in (C.ARM64_CC_INVALID, C.ARM64_CC_AL) and "." not in insn.mnemonic:
            kinds.append(CONDITION_NAMES[detailed.cc])  # csel's, cneg's
        return f"{insn.mnemonic} {', '.join(kinds)}".rstrip()

    def detailed(self, insn):
        """capstone's detail of the instruction (the model decodes without it)."""
        return next(self.cs.disasm(bytes(insn.bytes), insn.address, 1))

    # -- states --

    def fields(self, insn):
        """(Rd, Rn, Rm) numbers of the encoding, where the form has them."""
        raw = self.raw(insn)
        return raw & 0x1F, raw >> 5 & 0x1F, raw >> 16 & 0x1F

    def random_state(self, rng, insn, direction):
        raw = self.raw(insn)
        regs = {name: rng.getrandbits(64) for name in self.general}
        vectors = [(check.random_double(rng), rng.getrandbits(64)) for _ in range(32)]
        state = {"regs": regs, "vectors": vectors, "sp": -16 * rng.randrange(0, 6),
                 "direction": direction,
                 "fpcr": (self.module.RMODE[direction] << self.module.FPCR_RMODE_SHIFT
                          | rng.getrandbits(32) & FPCR_CALLERS_KEPT),
                 "fpsr": rng.getrandbits(32) & FPSR_BITS,
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "stack": check.random_window(rng)}
        wide = bool(raw >> 31)
        bits = 64 if wide else 32
        immediates = [op.imm for op in self.detailed(insn).operands
                      if op.type == C.ARM64_OP_IMM]
        candidates = check.interesting(bits, [i % (1 << bits) for i in immediates])
        _, rn, rm = self.fields(insn)
        for number in (rn, rm):
            if number < 31 and rng.random() < 0.6:
                regs[f"x{number}"] = (rng.getrandbits(64) & ~((1 << bits) - 1)
                                      | rng.choice(candidates))
        if rn < 31 and rm < 31 and rng.random() < 0.3:
            mask = (1 << bits) - 1
            regs[f"x{rm}"] = regs[f"x{rm}"] & ~mask | check.near(rng, regs[f"x{rn}"] & mask, bits)
        if insn.mnemonic in ("lsl", "lsr", "asr", "ror") and raw >> 21 & 0x3FF == 0b0011010110:
            regs[f"x{rm}"] = check.count_value(rng, 64)
        if insn.mnemonic in ("ldr", "ldur"):
            self.aim_load(rng, insn, state)
        if raw >> 27 & 7 in (0b101, 0b111) and raw >> 25 & 1 == 0 and not raw >> 22 & 1 \
                and raw >> 5 & 0x1F != 31 and insn.mnemonic.startswith("st"):
            # A store through another base than sp: the model writes only the
            # frame, so the base is a frame address (sp0 plus an offset).
            self.aim_store_at_frame(rng, raw, state)
        if insn.mnemonic == "str" and raw >> 21 & 1 and raw >> 10 & 3 == 0b10:
            # A register-offset store: an index that keeps it in the stack window.
            regs[f"x{rm}"] = rng.randrange(-6, 4) % (1 << 64)
        if insn.mnemonic == "ret":
            regs[f"x{rn}"] = self.emulation.landing + 4 * rng.randrange(1024)
        rt = raw & 0x1F
        if insn.mnemonic in ("cbz", "cbnz", "tbz", "tbnz") and rt < 31 and rng.random() < 0.6:
            # The tested register zero, all ones, one bit, ... in the tested width.
            regs[f"x{rt}"] = rng.getrandbits(64) & ~((1 << bits) - 1) | rng.choice(candidates)
            if insn.mnemonic.startswith("tb") and rng.random() < 0.5:
                regs[f"x{rt}"] = 1 << (raw >> 31 << 5 | raw >> 19 & 0x1F)
        if self.is_float_arithmetic(insn) and rng.random() < 0.4:
            # Both operands doubles that decide a flag: infinities that cancel,
            # a signalling NaN, a sum beyond the largest double, a tie.
            self.set_operands(state, insn, rng.choice(check.INTERESTING_DOUBLES),
                              rng.choice(check.INTERESTING_DOUBLES))
        return state

    def set_operands(self, state, insn, a, b):
        """The D registers Rn and Rm of an FADD/FSUB set to a and b (a alone if
        they are one register)."""
        _, rn, rm = self.fields(insn)
        vectors = state["vectors"]
        vectors[rm] = (b, vectors[rm][1])
        vectors[rn] = (a, vectors[rn][1])

    def aim_store_at_frame(self, rng, raw, state):
        """Rn of an immediate-offset store (single or pair) at sp0 plus an offset,
        so that the bytes it writes lie between sp and sp0, in the window."""
        if raw >> 27 & 7 == 0b101:  # a pair
            size = 8 if raw >> 31 else 4 if not raw >> 26 & 1 else 8
            imm7 = raw >> 15 & 0x7F
            offset = 0 if raw >> 23 & 3 == 0b01 else (imm7 - (imm7 >> 6 << 7)) * size
            size *= 2
        else:
            size = 1 << (raw >> 30)
            if raw >> 24 & 1:
                offset = (raw >> 10 & 0xFFF) * size
            elif not raw >> 21 & 1:
                imm9 = raw >> 12 & 0x1FF
                offset = 0 if raw >> 10 & 3 == 0b01 else imm9 - (imm9 >> 8 << 9)
            else:
                return  # a register offset: not met through another base
        if state["sp"] > -size:
            state["sp"] = -16 * rng.randrange((size + 15) // 16, 6)
        check.at_frame(rng, state, f"x{raw >> 5 & 0x1F}", offset, size, self.module.Model)

    def aim_load(self, rng, insn, state):
        """Base and index of a load aimed at an aligned readable address of the file."""
        raw, regs = self.raw(insn), state["regs"]
        size = 1 << (raw >> 30)
        target = rng.choice(self.readable[size])
        rn, rm = raw >> 5 & 0x1F, raw >> 16 & 0x1F
        if raw >> 24 & 1:  # unsigned immediate offset
            offset = (raw >> 10 & 0xFFF) * size
        elif not raw >> 21 & 1:  # a signed 9-bit offset: unscaled, post- or pre-indexed
            imm9 = raw >> 12 & 0x1FF
            offset = 0 if raw >> 10 & 3 == 0b01 else imm9 - (imm9 >> 8 << 9)
        else:
            option, scaled = raw >> 13 & 7, raw >> 12 & 1
            index = rng.choice((0, 1, rng.getrandbits(3), rng.getrandbits(64)))
            if option in (0b010, 0b110):
                index &= 0xFFFFFFFF
                regs[f"x{rm}"] = rng.getrandbits(32) << 32 | index
                if option == 0b110 and index >> 31:
                    index -= 1 << 32
            else:
                regs[f"x{rm}"] = index
            offset = index * size if scaled else index
        if rn == 31:
            return  # sp: the stack window
        regs[f"x{rn}"] = (target - offset) % (1 << 64)

    def show(self, state):
        vectors = " ".join(f"v{k}=0x{high:016x}{low:016x}"
                           for k, (low, high) in enumerate(state["vectors"]))
        return check.state_text(self.emulation, state, "sp", f"fpcr=0x{state['fpcr']:x} "
                                f"fpsr=0x{state['fpsr']:x} {vectors}")

    # -- running --

    def run_emulator(self, insn, state):
        e = self.emulation
        check.write_registers(e, state, "sp")
        for k, (low, high) in enumerate(state["vectors"]):
            write_vector(e, k, low, high)
        e.write("fpcr", state["fpcr"])
        e.write("fpsr", state["fpsr"])
        e.write("nzcv", 0)
        e.set_flags(state["flags"])
        check.write_window(e, state["stack"])
        e.uc.emu_start(insn.address, insn.address + 4, count=1)
        after = {name: e.read(name) for name in self.general + ("sp", "pc", "fpcr", "fpsr")}
        for k in range(32):
            after[f"d{k}"], after[f"v{k}_high"] = read_vector(e, k)
        after["flags"] = e.flags()
        after["stack"] = check.read_window(e)
        return after

    def model_state(self, machine, insn, state):
        regs = {name: z3.BitVecVal(value, 64) for name, value in state["regs"].items()}
        regs["sp"] = z3.simplify(machine.sp0 + state["sp"])
        check.model_frame_registers(machine, state, regs)
        for k, (low, high) in enumerate(state["vectors"]):
            regs[f"d{k}"] = z3.BitVecVal(low, 64)
            regs[f"v{k}_high"] = z3.BitVecVal(high, 64)
        regs["fpcr"] = z3.BitVecVal(state["fpcr"], 32)
        regs["fpsr"] = z3.BitVecVal(state["fpsr"], 32)
        flags = {name: z3.BoolVal(value) for name, value in state["flags"].items()}
        return State(insn.address, regs, flags, check.frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(insn, state, direction)
        if stopped:
            return stopped
        names = (list(self.general) + ["sp"] + [f"d{k}" for k in range(32)]
                 + [f"v{k}_high" for k in range(32)] + ["fpcr", "fpsr"])
        # An open term (a NaN result's encoding, the bits an MSR keeps) agrees
        # with any value the model allows.
        return (check.successor_differences(after, emulated["pc"], evaluate)
                + check.register_differences(names, after, emulated, evaluate, facts)
                + check.flag_differences(self.module.FLAGS, after, emulated["flags"], evaluate)
                + check.window_difference(after.frame, emulated["stack"], False, evaluate))

    # -- wrong models, for --self-test --

    def mutations(self):
        module = self.module
        execution = module.Execution

        def keeps_upper_half(original):
            def set_x(self_, number, value, stack=False):
                if value.size() == 32 and number != 31:
                    old = self_.state.registers[f"x{number}"]
                    value = z3.Concat(z3.Extract(63, 32, old), value)
                return original(self_, number, value, stack)
            return set_x

        def d_write_keeps_high(original):
            def set_d(self_, number, value):
                high = self_.state.registers[f"v{number}_high"]
                original(self_, number, value)
                self_.state.registers[f"v{number}_high"] = high
            return set_d

        def borrow_for_carry(original):
            def add_with_carry(a, b, carry_in):
                result, n, z, c, v = original(a, b, carry_in)
                return result, n, z, z3.Not(c), v
            return add_with_carry


        def ls_without_z(original):
            def condition_holds(cond, flags):
                if cond == 9:  # LS: C clear or Z set
                    return z3.Not(flags["c"])
                return original(cond, flags)
            return condition_holds

        def count_five_bits(original):
            def two_source(self_):
                rm = self_.raw >> 16 & 0x1F
                saved = self_.state.registers.get(f"x{rm}")
                if saved is not None:
                    self_.state.registers[f"x{rm}"] = saved & 0x1F
                try:
                    return original(self_)
                finally:
                    rd = self_.raw & 0x1F
                    if saved is not None and rd != rm:
                        self_.state.registers[f"x{rm}"] = saved
            return two_source

        def call_links_own_address(original):
            def call(self_, target):
                successors = original(self_, target)
                self_.state.registers["x30"] = self_.machine.runtime(self_.insn.address)
                return successors
            return call

        def byte_store_as_halfword(original):
            def transfer(self_, load, vector, registers, size, offset, indexed, writeback):
                if not load and size == 1:
                    size = 2
                return original(self_, load, vector, registers, size, offset, indexed,
                                writeback)
            return transfer

        def needs(name, test):
            return (name, test)

        return [
            ("BL leaves in x30 its own address, not the next instruction's",
             lambda: check.patch(execution, "call", call_links_own_address),
             needs("bl", lambda insn: insn.mnemonic == "bl")),
            ("STRB stores two bytes",
             lambda: check.patch(execution, "transfer", byte_store_as_halfword),
             needs("strb", lambda insn: insn.mnemonic in ("strb", "sturb"))),
            ("a write of a W register keeps bits 63..32",
             lambda: check.patch(execution, "set_x", keeps_upper_half), None),
            ("a write of a D register keeps bits 127..64 of the vector register",
             lambda: check.patch(execution, "set_d", d_write_keeps_high), None),
            ("the carry of an addition or subtraction inverted (a borrow, as x86's CF)",
             lambda: check.patch(module, "add_with_carry", borrow_for_carry), None),
            ("FADD/FSUB do not raise IXC in FPSR",
             lambda: check.patch(module, "fp_exceptions", check.flag_dropped(module.FPSR_IXC)), None),
            ("LS read as C clear, without Z",
             lambda: check.patch(module, "condition_holds", ls_without_z),
             needs("ls condition", lambda insn: insn.mnemonic == "b.ls"
                   or insn.op_str.replace(" ", "").endswith(",ls"))),
            ("a shift by a register counts the low five bits of the count",
             lambda: check.patch(execution, "two_source", count_five_bits), None),
        ]


# ---- The whole function ----

class Runs(EmulatorRuns):
    """llrint in Unicorn with AAPCS64, FPCR.RMode set for the direction."""

    def __init__(self, image, isa, module):
        super().__init__(image, isa, Emulation(image, EMULATOR))
        self.module = module

    def run(self, rng, x_bits, direction):
        """(result, calls, broken convention lines) of one call of llrint."""
        e, m = self.emulation, self.module
        entry = {name: rng.getrandbits(64) for name in m.X_REGISTERS}
        entry["x30"] = e.landing
        entry["sp"] = e.stack_top
        for name, value in entry.items():
            e.write(name, value)
        vectors = [(rng.getrandbits(64), rng.getrandbits(64)) for _ in range(32)]
        vectors[0] = (x_bits, vectors[0][1])
        for k, (low, high) in enumerate(vectors):
            write_vector(e, k, low, high)
        fpcr = m.RMODE[direction] << m.FPCR_RMODE_SHIFT | rng.getrandbits(32) & FPCR_CALLERS_KEPT
        fpsr = rng.getrandbits(32) & FPSR_BITS
        e.write("fpcr", fpcr)
        e.write("fpsr", fpsr)
        e.write("nzcv", 0)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in m.FLAGS})
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        e.uc.emu_start(self.function.address, e.landing, count=100000)
        kept = {**entry, **{f"d{k}": low for k, (low, _) in enumerate(vectors)}}

        def read(name):
            return read_vector(e, int(name[1:]))[0] if name.startswith("d") else e.read(name)
        broken = return_differences(
            e.read("pc"), e.landing,
            tuple(f"x{k}" for k in range(19, 30)) + ("sp",) + tuple(f"d{k}" for k in range(8, 16)),
            kept, read)
        if e.read("fpcr") != fpcr:
            broken.append(f"FPCR 0x{e.read('fpcr'):x} at the return, 0x{fpcr:x} at entry")
        expected = fpsr | (m.FPSR_IXC if fractional_in_rounding_range(x_bits) else 0)
        if e.read("fpsr") != expected:
            broken.append(f"FPSR 0x{e.read('fpsr'):x} at the return, expected 0x{expected:x} "
                          f"(0x{fpsr:x} at entry)")
        return e.read("x0"), [], broken


def fractional_in_rounding_range(x_bits):
    """0.5 <= |x| < 2^52 and x not an integer: exactly when the addition is inexact."""
    x = double_value(x_bits)
    return 0.5 <= abs(x) < 2.0 ** 52 and not math.floor(x) == x


def run_modes(image, models):
    """core.function_runs' modes for this machine: (name, runner, directions, hooked)."""
    isa = models["to-nearest"].isa
    return [("FPCR rounding mode", Runs(image, isa, a64_model), list(contract.DIRECTIONS), False)]


# ---- Further encodings ----

# B.cond under each of the sixteen conditions, B, CBZ, CBNZ, TBZ and TBNZ,
# each 8 bytes ahead.
BRANCHES = tuple((0x54000040 | cond, f"b.{a64_model.CONDITIONS[cond]} .+8")
                 for cond in range(16)) + (
    (0x14000002, "b .+8"),
    (0x34000041, "cbz w1, .+8"), (0xB5000041, "cbnz x1, .+8"),
    (0x36180041, "tbz w1, #3, .+8"), (0xB7400041, "tbnz x1, #40, .+8"),
    (0x37F80041, "tbnz w1, #31, .+8"), (0xB6F80041, "tbz x1, #63, .+8"))

FURTHER = BRANCHES + (
    (0x9A82A020, "csel x0, x1, x2, ge"),
    (0x1A85B083, "csel w3, w4, w5, lt"),
    (0x1A82C420, "csinc w0, w1, w2, gt"),
    (0xDA82D020, "csinv x0, x1, x2, le"),
    (0x5A8864E6, "csneg w6, w7, w8, vs"),
    (0x1A9F37E0, "cset w0, hs"),
    (0xDA805400, "cneg x0, x0, mi"),
    (0xF2E24685, "movk x5, #0x1234, lsl #48"),
    (0x729579A5, "movk w5, #0xabcd"),
    (0x92C00247, "movn x7, #0x12, lsl #32"),
    (0x10FFFCC3, "adr x3, f"),
    (0x93434C41, "sbfx x1, x2, #3, #17"),
    (0x13077C41, "asr w1, w2, #7"),
    (0x93407C41, "sxtw x1, w2"),
    (0xB3782C41, "bfi x1, x2, #8, #12"),
    (0x33043041, "bfxil w1, w2, #4, #9"),
    (0xD3410041, "lsl x1, x2, #63"),
    (0x53007D49, "lsr w9, w10, #0"),
    (0x53020441, "ubfiz w1, w2, #30, #2"),
    (0xF2781C41, "ands x1, x2, #0xff00"),
    (0x7201043F, "tst w1, #0x80000001"),
    (0xD200F041, "eor x1, x2, #0x5555555555555555"),
    (0x6A831441, "ands w1, w2, w3, asr #5"),
    (0xEAE34441, "bics x1, x2, x3, ror #17"),
    (0x2A237C41, "orn w1, w2, w3, lsl #31"),
    (0xCA630441, "eon x1, x2, x3, lsr #1"),
    (0xAA2503E4, "mvn x4, x5"),
    (0xAB033041, "adds x1, x2, x3, lsl #12"),
    (0x6B437C41, "subs w1, w2, w3, lsr #31"),
    (0xAB82FC3F, "cmn x1, x2, asr #63"),
    (0x4B0203E1, "neg w1, w2"),
    (0x313FFC41, "adds w1, w2, #0xfff"),
    (0xF1400441, "subs x1, x2, #0x1, lsl #12"),
    (0x910043FF, "add sp, sp, #16"),
    (0xD10083E1, "sub x1, sp, #0x20"),
    (0x910003E1, "mov x1, sp"),
    (0x1AC32041, "lsl w1, w2, w3"),
    (0x1AC32441, "lsr w1, w2, w3"),
    (0x9AC32841, "asr x1, x2, x3"),
    (0x1AC32C41, "ror w1, w2, w3"),
    (0x9AC32C41, "ror x1, x2, x3"),
    (0xF9400441, "ldr x1, [x2, #8]"),
    (0xB9400441, "ldr w1, [x2, #4]"),
    (0xFD400441, "ldr d1, [x2, #8]"),
    (0xF8636841, "ldr x1, [x2, x3]"),
    (0xB8635841, "ldr w1, [x2, w3, uxtw #2]"),
    (0xFC63D841, "ldr d1, [x2, w3, sxtw #3]"),
    (0xF863E841, "ldr x1, [x2, x3, sxtx]"),
    (0xF94007E1, "ldr x1, [sp, #8]"),
    (0x9E670083, "fmov d3, x4"),
    (0x9E6603E4, "fmov x4, d31"),
    (0x1E60403F, "fmov d31, d1"),
    (0x1E692907, "fadd d7, d8, d9"),
    (0x1E693907, "fsub d7, d8, d9"),
    (0xD51B4401, "msr fpcr, x1"),
    (0xD51B4421, "msr fpsr, x1"),
    (0xD53B4401, "mrs x1, fpcr"),
    (0xD53B4421, "mrs x1, fpsr"),
    (0xD65F0020, "ret x1"),
    (0xD503201F, "nop"),
    # Stores, unscaled, pre- and post-indexed accesses and pairs, at the stack
    # window (a file address for the last two).
    (0xF90007E1, "str x1, [sp, #8]"),
    (0xB90007E1, "str w1, [sp, #4]"),
    (0xFD000BE1, "str d1, [sp, #16]"),
    (0xF81F0FE1, "str x1, [sp, #-16]!"),
    (0xF80107E1, "str x1, [sp], #16"),
    (0xF85F0FE1, "ldr x1, [sp, #-16]!"),
    (0xF84107E1, "ldr x1, [sp], #16"),
    (0xB85FC7E1, "ldr w1, [sp], #-4"),
    (0xF81F83E1, "stur x1, [sp, #-8]"),
    (0xF85F83E1, "ldur x1, [sp, #-8]"),
    (0xFC4033E1, "ldur d1, [sp, #3]"),
    (0xB80013E1, "stur w1, [sp, #1]"),
    (0xF90007FF, "str xzr, [sp, #8]"),
    (0xF8227BE1, "str x1, [sp, x2, lsl #3]"),
    (0xA9BE7BFD, "stp x29, x30, [sp, #-32]!"),
    (0xA8C27BFD, "ldp x29, x30, [sp], #32"),
    (0x6D0127E8, "stp d8, d9, [sp, #16]"),
    (0x6D4127E8, "ldp d8, d9, [sp, #16]"),
    (0x293F0BE1, "stp w1, w2, [sp, #-8]"),
    (0x297F0BE1, "ldp w1, w2, [sp, #-8]"),
    (0xA8BD0BE1, "stp x1, x2, [sp], #-48"),
    (0xA9FD0BE1, "ldp x1, x2, [sp, #-48]!"),
    (0xA8010BE1, "stnp x1, x2, [sp, #16]"),
    (0x6C410BE1, "ldnp d1, d2, [sp, #16]"),
    (0xA93F0FFF, "stp xzr, x3, [sp, #-16]"),
    (0xF85F8C41, "ldr x1, [x2, #-8]!"),
    (0xF85F8041, "ldur x1, [x2, #-8]"),
    # The instructions of the broken copies.
    (0x6B02009F, "cmp w4, w2"),
    (0x531F7C64, "lsr w4, w3, #31"),
    (0x1E603820, "fsub d0, d1, d0"),
    (0x5110C842, "sub w2, w2, #0x432"),
    (0x1E604048, "fmov d8, d2"),
    (0xD51B443F, "msr fpsr, xzr"),
    (0xD51B441F, "msr fpcr, xzr"),
)


def further_instructions(target):
    """Each encoding of FURTHER decoded by the model, as check_further runs it
    (over llrint's first word); llrint's own word is put back after."""
    address = target.machine.function.address
    section = target.image.section_at(address, 4)
    start = address - section.address
    original = bytes(section.data[start:start + 4])
    decoded = []
    try:
        for word, _ in FURTHER:
            section.data[start:start + 4] = word.to_bytes(4, "little")
            target.machine.isa.decoded.clear()
            decoded.append(target.machine.isa.decode(target.machine, address))
    finally:
        section.data[start:start + 4] = original
        target.machine.isa.decoded.clear()
    return decoded


def check_further(target, states, seed, out, pairs_too=True):
    """Each encoding of FURTHER over llrint's first word: the first difference or None.
    FADD and FSUB also meet every pair of the interesting doubles, in each direction
    (unless not pairs_too)."""
    rng = random.Random(seed)
    address = target.machine.function.address
    section = target.image.section_at(address, 4)
    start = address - section.address
    for word, text in FURTHER:
        raw = word.to_bytes(4, "little")
        section.data[start:start + 4] = raw
        target.emulation.uc.mem_write(address, raw)
        for machine in target.machines.values():
            machine.isa.decoded.clear()
        insn = target.machine.isa.decode(target.machine, address)
        pairs = [(a, b) for a in check.INTERESTING_DOUBLES for b in check.INTERESTING_DOUBLES] \
            if pairs_too and target.is_float_arithmetic(insn) else []
        for k in range(states + len(pairs)):
            for direction in target.directions(insn):
                state = target.random_state(rng, insn, direction)
                if k >= states:
                    target.set_operands(state, insn, *pairs[k - states])
                found = target.differences(insn, state, direction)
                if found:
                    return (f"DIFFERENCE at 0x{word:08X} ({text}; capstone: {insn.mnemonic} "
                            f"{insn.op_str}), {direction}, seed {seed}\n"
                            + "".join(f"    {line}\n" for line in found)
                            + f"    state: {target.show(state)}")
        each = f", each in {len(target.directions(insn))} directions" \
            if len(target.directions(insn)) > 1 else ""
        swept = f" and {len(pairs)} pairs of interesting doubles" if pairs else ""
        print(f"  0x{word:08X} {text:<40} {states} states{swept}{each}", file=out)
    return None


def further_mutations(target):
    """Target's wrong models and faults that only the further encodings show."""
    module = a64_model


    def sbfm_zero_extends(original):
        def bitfield(self_):
            if self_.raw >> 29 & 3 == 0:  # SBFM read as UBFM
                self_.raw |= 2 << 29
            return original(self_)
        return bitfield

    def csinc_without_increment(original):
        def conditional_select(self_):
            if self_.raw >> 10 & 3 == 1 and not self_.raw >> 30 & 1:  # CSINC read as CSEL
                self_.raw &= ~(3 << 10)
            return original(self_)
        return conditional_select

    def pre_index_at_base(original):
        def transfer(self_, load, vector, registers, size, offset, indexed, writeback):
            if writeback:
                indexed = False  # every writeback form read as post-indexed
            return original(self_, load, vector, registers, size, offset, indexed, writeback)
        return transfer

    return target.mutations() + [
        ("a pre-indexed access at the base, as a post-indexed one",
         lambda: check.patch(module.Execution, "transfer", pre_index_at_base)),
        ("infinities that cancel and signalling NaNs do not raise IOC",
         lambda: check.patch(module, "fp_exceptions", check.flag_dropped(module.FPSR_IOC))),
        ("an overflowing FADD/FSUB does not raise OFC",
         lambda: check.patch(module, "fp_exceptions", check.flag_dropped(module.FPSR_OFC))),
        ("SBFM fills with zeros, as UBFM",
         lambda: check.patch(module.Execution, "bitfield", sbfm_zero_extends)),
        ("CSINC without the increment",
         lambda: check.patch(module.Execution, "conditional_select", csinc_without_increment)),
        ("MSR FPSR keeps every bit written",
         lambda: check.patch(module, "FPSR_ALWAYS_KEPT", lambda original: 0xFFFFFFFF)),
    ]


def self_test(target, states, seed, out):
    """The further check passes as the model is, and fails under each fault."""
    difference = check_further(target, states, seed, io.StringIO())
    if difference:
        print(difference, file=out)
        print("SELF-TEST FAILED: the model as it is already differs", file=out)
        return 1
    print("the model as it is: every further encoding agrees", file=out)

    def difference_under(_):
        # A few states of each encoding first: most faults show there.
        found = check_further(target, min(states, check.FIRST_STATES), seed, io.StringIO(),
                              pairs_too=False)
        return found or check_further(target, states, seed, io.StringIO())
    # A wrong model made for a form of a file (its needs) shows only on such
    # a form: where no encoding here is one, it is passed over (the file's own
    # self-test must catch it), and where one is, it must be caught.
    instructions = further_instructions(target)

    def unmet(fault):
        needs = fault[2] if len(fault) > 2 else None
        if needs and not any(needs[1](insn) for insn in instructions):
            return f"no {needs[0]} among the further encodings"
        return None
    return check.faults_caught(further_mutations(target), difference_under, out, unmet=unmet)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    check.add_check_arguments(parser, 100, "encoding")
    args = parser.parse_args()
    out = sys.stdout
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        if image.machine != elf_image.EM_AARCH64:
            raise NotModelled(image.elf.what, "not an AArch64 file")
        target = Target(image, a64_model)
    except (NotModelled, elf_image.ElfError, OSError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    what = elf_image.file_label(args.path, args.member)
    print(f"== {what}: {len(FURTHER)} further A64 encodings over llrint's first word, "
          f"{args.states} states each, seed {args.seed}", file=out)
    if args.self_test:
        return self_test(target, args.states, args.seed, out)
    difference = check_further(target, args.states, args.seed, out)
    return printing.verdict(what, difference, "the model and Unicorn differ",
                            "every further encoding agrees with Unicorn", out)


if __name__ == "__main__":
    sys.exit(main())
