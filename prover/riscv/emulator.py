#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""riscv.model checked against Unicorn and its decoder against binutils.

    python3 -m prover.riscv.emulator PATH [--member NAME] [--debug-file FILE]
                       [--random N] [--seed S] [--self-test]

checks four things that the instruction check does not:

- for an object, that the bytes elf_image gives the model, relocations
  applied, are the bytes of the object linked by GNU ld (`ld --no-relax`,
  each loaded section at the address elf_image chose); the same for a small
  object assembled here with every relocation type that elf_image applies
  for RISC-V (EVERY_RELOCATION);
- that riscv.decoder's text of every instruction that the proof decodes
  in llrint (explored in one direction) is the text of binutils'
  `riscv64-linux-gnu-objdump -M no-aliases,numeric` for the same bytes at
  the same address: mnemonic (c.* for a compressed form) and every operand;
- fadd.d and fsub.d of the model against Unicorn on operand pairs (the
  special doubles of core.instruction_check and the bias against each
  other, and --random pairs of the rounding range), with rm = dyn in each
  direction and one random static rm (RNE, RTZ, RDN, RUP or RMM) under a
  random frm, fflags random at the start: the result (any NaN where the
  model's is a NaN) and fflags must agree.  It prints how often Unicorn
  raised each flag (NV, OF and NX are met; UF and DZ cannot be raised by an
  addition of doubles);
- the instructions that the model executes but the shipped code does not
  use (UNMET: the CSR instructions on fflags, frm and fcsr, the sign
  injections, fmv.d.x, the integer operations, a few compressed forms),
  assembled by the cross assembler, each decoded as objdump prints it and
  run from --states random states in Unicorn and in the model: every
  register, frm, fflags and the next pc.  A changed copy of the code may use
  them (the broken copies write frm and fflags).

--self-test then runs these checks under wrong models (a static rm ignored,
RMM rounded as RNE, no OF, no NV, no NX, a write of fcsr that keeps frm,
fsgnjn.d that copies the sign), each of which must be caught.

Exit status 0 when all agree (and, with --self-test, every wrong model is
caught), 1 naming what differs, 2 when the model cannot run on the file.

The rest of the module is what core/instruction_check.py and
core/function_runs.py run for RISC-V:

- riscv_engine(): Unicorn 2.0.1's RV64 (UC_ARCH_RISCV, UC_MODE_RISCV64,
  its default CPU: RV64GC in machine mode) with mstatus.FS set (the
  floating-point unit off traps every F/D instruction), and the register
  table by the model's names.  Unicorn keeps fflags: an inexact fadd.d sets
  NX in fcsr, and fadd.d/fsub.d with rm = dyn round by frm (checked by the
  self-test's wrong models below, which ignore either and are caught);
- Target: the instruction forms (mnemonic, rounding-mode field,
  operand kinds: sp, ra and x0 by name, other registers as x or f,
  immediates) run from random states in Unicorn and in the model's step():
  every integer and floating-point register, frm, fflags, the next pc or
  the returned-to address and the stack window must agree.  fadd.d and
  fsub.d run each state in all four directions, frm set for each, fflags
  random at the start; a NaN result of the model is any NaN, so there
  Unicorn's must be one.  Loads through a register other than sp read the
  file's read-only bytes, the base aimed at a random aligned address the
  model may read;
- RiscvRuns: llrint whole, x in fa0, ra at the landing page, sp 16-byte
  aligned, every other register random, frm the direction and fflags
  random; at the return a0 is compared with the model's path, and Unicorn's
  s0-s11, fs0-fs11, gp, tp, sp and frm must be as at entry, and its fflags
  the caller's with NX added exactly when x is not an integer and 0.5 <=
  |x| < 2^52 (decided by exact arithmetic, binary64_exact, not by Unicorn).
"""

import argparse
import io
import pathlib
import random
import re
import subprocess
import sys
import tempfile

import z3
from unicorn import Uc, UC_ARCH_RISCV, UC_MODE_RISCV64
from unicorn import riscv_const as R

from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import instruction_check as check
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation, EmulatorTables
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.symbolic_machine import Machine, NotModelled, State
from prover.riscv import decoder as riscv64_decoder
from prover.riscv import model as riscv64_model

FUNCTION = "llrint"
ASSEMBLER, LINKER = "riscv64-linux-gnu-as", "riscv64-linux-gnu-ld"
MSTATUS_FS = 0x6000  # the floating-point unit's state field: dirty, i.e. on

REGISTERS = {
    **{name: getattr(R, f"UC_RISCV_REG_X{n}") for n, name in enumerate(riscv64_model.X_NAMES)
       if n},
    **{name: getattr(R, f"UC_RISCV_REG_F{n}") for n, name in enumerate(riscv64_model.F_NAMES)},
    "pc": R.UC_RISCV_REG_PC, "fcsr": R.UC_RISCV_REG_FCSR, "fflags": R.UC_RISCV_REG_FFLAGS,
    "frm": R.UC_RISCV_REG_FRM, "mstatus": R.UC_RISCV_REG_MSTATUS,
}
DIRECTION_FIELD = {direction: riscv64_model.field_of(rounding)
                   for direction, rounding in contract.DIRECTIONS.items()}


def riscv_engine():
    """(Unicorn engine, register ids by the model's names), the FPU on."""
    uc = Uc(UC_ARCH_RISCV, UC_MODE_RISCV64)
    uc.reg_write(R.UC_RISCV_REG_MSTATUS, uc.reg_read(R.UC_RISCV_REG_MSTATUS) | MSTATUS_FS)
    return uc, REGISTERS


# No flags register but fflags, which the check and the runs read themselves.
EMULATOR = EmulatorTables(engine=lambda: riscv_engine()[0], registers=REGISTERS, flag_bits={},
                          flag_register="fflags", pc="pc", stack_top=0x7FFF_FFF0_8000,
                          landing=0x7FFF_FFE0_0000,
                          return_instruction=bytes.fromhex("67800000"))  # jalr x0, 0(ra)


def fcsr_of(frm, fflags):
    return frm << 5 | fflags


# ---- The instruction check ----

def form_of(insn):
    """The mnemonic and operand kinds; a static rounding mode stays in the operands."""
    operands = re.sub(r"\bx0\b", "zero", insn.op_str)
    operands = re.sub(r"\bx1\b", "ra", operands)
    operands = re.sub(r"\bx2\b", "sp", operands)
    operands = re.sub(r"\bx\d+\b", "x", operands)
    operands = re.sub(r"\bf\d+\b", "f", operands)
    operands = re.sub(r"0x[0-9a-f]+|-?\d+", "imm", operands)
    return f"{insn.mnemonic} {operands}".strip()


class Target(check.EmulatorTarget):
    """Forms, random states, Unicorn and the model for riscv.model."""

    def __init__(self, image, module):
        super().__init__(image, module, Emulation(image, EMULATOR), (1, 2, 4, 8))
        self.check = check
        self.registers = tuple(self.machine.isa.registers)

    def form(self, insn):
        return form_of(insn)

    def directions(self, insn):
        """fadd.d/fsub.d in all four directions (frm set for each); the rest in one."""
        if insn.op in ("fadd.d", "fsub.d"):
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def landing_address(self, rng):
        # Sometimes odd: jalr clears bit 0 of its target.
        return self.emulation.landing + 2 * rng.randrange(0x800) + (rng.random() < 0.25)

    def random_state(self, rng, insn, direction):
        check, names = self.check, riscv64_model.X_NAMES
        regs = {name: rng.getrandbits(64) for name in names[1:] if name != "sp"}
        regs["ra"] = self.landing_address(rng)
        state = {"regs": regs, "sp": -16 * rng.randrange(0, 5),
                 "f": {name: check.random_double(rng) for name in riscv64_model.F_NAMES},
                 "direction": direction, "fflags": rng.getrandbits(5),
                 "stack": check.random_window(rng)}
        integer_sources = [n for n in self.integer_sources(insn) if n not in (0, 2)]
        candidates = check.interesting(64, [insn.imm % (1 << 64)])
        narrow = [v % (1 << 32) for v in check.interesting(32, [insn.imm % (1 << 32)])]
        for n in integer_sources:
            if rng.random() < 0.6:
                value = rng.choice(candidates + narrow)
                # A 32-bit value, sign-extended as a W result is, half of the time.
                if value < (1 << 32) and rng.random() < 0.5:
                    value = value | (0xFFFFFFFF00000000 if value >> 31 & 1 else 0)
                regs[names[n]] = value
        if insn.op in ("sll", "srl", "sra", "sllw", "srlw", "sraw"):
            regs[names[insn.rs2]] = check.count_value(rng, 64) if insn.rs2 else 0
        if len(integer_sources) == 2 and rng.random() < 0.3:
            first, second = (names[n] for n in integer_sources)
            regs[second] = check.near(rng, regs[first], 64)
        if insn.op == "jalr" and insn.rs1 not in (0, 2) and insn.rd != 0:
            # A call: rs1 as the auipc before it left it (the relocated pair
            # reaches the called function; the file runs at its link address).
            word = int.from_bytes(self.image.fetch(insn.address - 4, 4), "little")
            high = (word & 0xFFFFF000) - ((word & 0x80000000) << 1)
            regs[names[insn.rs1]] = (insn.address - 4 + high) % (1 << 64)
        elif insn.op == "jalr" and insn.rs1 not in (0, 2):
            regs[names[insn.rs1]] = (self.landing_address(rng) - insn.imm) % (1 << 64)
        if insn.op in riscv64_model.LOAD_SIZES or insn.op == "fld":
            self.aim_load(rng, insn, regs)
        size = self.access_size(insn)
        if size and insn.rs1 == 2:
            # An access of an unoptimised frame's slot: sp where the slot lies
            # in the window and below sp0, as in the frame it was set up in
            # (a return address saved 72 bytes up an 80-byte frame).
            fits = [sp for sp in range(-check.WINDOW_BELOW, 1, 16)
                    if -check.WINDOW_BELOW <= sp + insn.imm and sp + insn.imm + size <= 0]
            if fits:
                state["sp"] = rng.choice(fits)
        if (insn.op in riscv64_model.STORE_SIZES or insn.op == "fsd") and insn.rs1 not in (0, 2):
            # A store through another base than sp (s0, the frame pointer): at
            # a frame address, as the model writes only the frame.
            if state["sp"] > -size:
                state["sp"] = -16 * rng.randrange(1, 5)
            check.at_frame(rng, state, riscv64_model.X_NAMES[insn.rs1], insn.imm, size,
                           self.module.Model)
        regs.pop("zero", None)
        return state

    def integer_sources(self, insn):
        op = insn.op
        if op in riscv64_model.INTEGER_REGISTER or op in riscv64_model.BRANCH_CONDITIONS:
            return [insn.rs1, insn.rs2]
        if op in riscv64_model.INTEGER_IMMEDIATE or op in ("jalr", "fmv.d.x") \
                or op.startswith("csrr") and not op.endswith("i"):
            return [insn.rs1]
        if op in riscv64_model.STORE_SIZES:
            return [insn.rs2]
        return []

    @staticmethod
    def access_size(insn):
        """The bytes that a load or store accesses, or 0 for another instruction."""
        if insn.op in ("fld", "fsd"):
            return 8
        if insn.op in riscv64_model.LOAD_SIZES:
            return riscv64_model.LOAD_SIZES[insn.op][0]
        return riscv64_model.STORE_SIZES.get(insn.op, 0)

    def aim_load(self, rng, insn, regs):
        """A load through a register other than sp: aimed at the file's bytes."""
        if insn.rs1 == 2 or insn.rs1 == 0:
            return
        target = rng.choice(self.readable[self.access_size(insn)])
        regs[riscv64_model.X_NAMES[insn.rs1]] = (target - insn.imm) % (1 << 64)

    def show(self, state):
        fregs = " ".join(f"{name}=0x{value:016x}" for name, value in state["f"].items())
        return check.state_text(self.emulation, state, "sp",
                                f"{fregs} frm={DIRECTION_FIELD[state['direction']]} "
                                f"fflags=0x{state['fflags']:02x}")

    # -- running --

    def run_emulator(self, insn, state):
        e, check = self.emulation, self.check
        check.write_registers(e, state, "sp")
        for name, value in state["f"].items():
            e.write(name, value)
        e.write("fcsr", fcsr_of(DIRECTION_FIELD[state["direction"]], state["fflags"]))
        check.write_window(e, state["stack"])
        e.uc.emu_start(insn.address, insn.address + insn.size, count=1)
        after = {name: e.read(name) for name in self.registers if name not in ("frm", "fflags")}
        fcsr = e.read("fcsr")
        after["frm"], after["fflags"] = fcsr >> 5 & 7, fcsr & 0x1F
        after["pc"] = e.read("pc")
        after["stack"] = check.read_window(e)
        return after

    def model_state(self, machine, insn, state):
        regs = self.model_registers(machine, state, "sp", 64)
        regs.update({name: z3.BitVecVal(value, 64) for name, value in state["f"].items()})
        regs["frm"] = z3.BitVecVal(DIRECTION_FIELD[state["direction"]], 3)
        regs["fflags"] = z3.BitVecVal(state["fflags"], 5)
        return State(insn.address, regs, {}, self.check.frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(insn, state, direction)
        if stopped:
            return stopped
        operated = len(after.operations) > len(before.operations)
        # Where the step operated, an open term is a NaN result: any NaN encoding.
        return (check.successor_differences(after, emulated["pc"], evaluate)
                + check.register_differences(self.registers, after, emulated, evaluate, facts,
                                             operated)
                + check.window_difference(after.frame, emulated["stack"], False, evaluate))

    # -- wrong models, for --self-test --

    def mutations(self):
        module, patch = self.module, self.check.patch

        def entry(table, key, value):
            original = table[key]
            table[key] = value

            def undo():
                table[key] = original
            return undo

        def both(*undos):
            def undo():
                for u in undos:
                    u()
            return undo

        def w_zero_extends():
            zero = lambda operation: lambda a, b: z3.ZeroExt(  # noqa: E731
                32, operation(z3.Extract(31, 0, a), z3.Extract(31, 0, b)))
            def immediate(operation):
                return lambda a, imm: zero(operation)(a, module.bv64(imm))
            r, i = module.INTEGER_REGISTER, module.INTEGER_IMMEDIATE
            return both(entry(r, "addw", zero(lambda a, b: a + b)),
                        entry(r, "subw", zero(lambda a, b: a - b)),
                        entry(i, "addiw", immediate(lambda p, q: p + q)),
                        entry(i, "slliw", immediate(lambda p, q: p << q)),
                        entry(i, "srliw", immediate(z3.LShR)))

        def count_five_bits():
            r = module.INTEGER_REGISTER
            return both(entry(r, "srl", lambda a, b: z3.LShR(a, b & 0x1F)),
                        entry(r, "sll", lambda a, b: a << (b & 0x1F)))

        def lui_unsigned(original):
            def lui(self_):
                self_.set_x(self_.insn.rd, module.bv64(self_.insn.imm % (1 << 32)))
                return self_.next()
            return lui

        def subtraction_swapped(original):
            def fp_arithmetic(self_, kind):
                if kind == "sub":
                    insn = self_.insn
                    insn.rs1, insn.rs2 = insn.rs2, insn.rs1
                    try:
                        return original(self_, kind)
                    finally:
                        insn.rs1, insn.rs2 = insn.rs2, insn.rs1
                return original(self_, kind)
            return fp_arithmetic

        def frm_ignored(original):
            def rounding(self_):
                return z3.RNE()
            return rounding


        def jalr_keeps_bit_0(original):
            def jalr(self_):
                flows = original(self_)
                self_.state.returned_to = z3.simplify(self_.x(self_.insn.rs1) + self_.insn.imm)
                return flows
            return jalr

        def slli_five_bits(original):
            def decode(self_, machine, address):
                insn = original(self_, machine, address)
                if insn.mnemonic == "c.slli":
                    insn = type(insn)(**{**insn.__dict__, "imm": insn.imm & 0x1F})
                return insn
            return decode

        def link_own_address(original):
            def call(self_, target, site, size):
                successors = original(self_, target, site, size)
                self_.set_x(self_.insn.rd, self_.machine.runtime(self_.insn.address))
                return successors
            return call

        return [
            ("jal/jalr that link leave rd their own address, not the next instruction's",
             lambda: patch(module.Step, "call", link_own_address),
             ("jal or jalr that links",
              lambda insn: insn.op in ("jal", "jalr") and insn.rd != 0)),
            ("the W forms zero-extend their 32-bit result", w_zero_extends, None),
            ("a register shift count masked to 5 bits", count_five_bits, None),
            ("lui's immediate not sign-extended from bit 31",
             lambda: patch(module.Step, "lui", lui_unsigned), None),
            ("fsub.d computes rs2 - rs1",
             lambda: patch(module.Step, "fp_arithmetic", subtraction_swapped), None),
            ("fadd.d/fsub.d round to nearest whatever frm says",
             lambda: patch(module.Step, "rounding", frm_ignored), None),
            ("fadd.d/fsub.d raise no inexact flag",
             lambda: patch(module, "fp_flags", check.flag_dropped(module.NX)), None),
            ("jalr keeps bit 0 of its target",
             lambda: patch(module.Step, "jalr", jalr_keeps_bit_0), None),
            ("c.slli takes its shift without bit 12",
             lambda: patch(module.RV64, "decode", slli_five_bits), None),
        ]


# ---- The whole function ----

class RiscvRuns(EmulatorRuns):
    """llrint in Unicorn with the LP64D convention, frm the run's direction."""

    def __init__(self, image, isa):
        super().__init__(image, isa, Emulation(image, EMULATOR))

    def run(self, rng, x_bits, direction):
        e = self.emulation
        entry = {name: rng.getrandbits(64) for name in riscv64_model.X_NAMES[1:]}
        entry.update({name: rng.getrandbits(64) for name in riscv64_model.F_NAMES})
        entry["fa0"] = x_bits
        entry["sp"] = e.stack_top
        entry["ra"] = e.landing
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        for name, value in entry.items():
            e.write(name, value)
        frm, caller_flags = DIRECTION_FIELD[direction], rng.getrandbits(5)
        e.write("fcsr", fcsr_of(frm, caller_flags))
        e.uc.emu_start(self.function.address, e.landing, count=100000)
        broken = return_differences(e.read("pc"), e.landing, self.isa.callee_saved + ("sp",),
                                    entry, e.read)
        fcsr = e.read("fcsr")
        if fcsr >> 5 & 7 != frm:
            broken.append(f"frm {fcsr >> 5 & 7} at the return, {frm} at entry")
        expected = caller_flags | (riscv64_model.NX if fractional_in_rounding_range(x_bits) else 0)
        if fcsr & 0x1F != expected:
            broken.append(f"fflags 0x{fcsr & 0x1F:02x} at the return: the caller's "
                          f"0x{caller_flags:02x}, so 0x{expected:02x} expected")
        return e.read("a0"), [], broken


def fractional_in_rounding_range(x_bits):
    """Exact arithmetic: 0.5 <= |x| < 2^52 and x not an integer (only then NX)."""
    kind, _, value = binary64_exact.value_of(x_bits)
    if kind != "finite":
        return False
    magnitude = abs(value)
    return 0.5 <= magnitude < 2 ** 52 and magnitude.denominator != 1


def run_modes(image, models):
    """core.function_runs' modes for a RISC-V file: frm in each direction."""
    isa = models["to-nearest"].isa
    return [("frm rounding mode", RiscvRuns(image, isa), list(contract.DIRECTIONS), False)]


# ---- fadd.d and fsub.d on operand pairs ----

SCRATCH = 0x1000  # a page of its own for the one instruction, in an engine of its own
FLAG_NAMES = {riscv64_model.NX: "NX", riscv64_model.UF: "UF", riscv64_model.OF: "OF",
              riscv64_model.DZ: "DZ", riscv64_model.NV: "NV"}


def fp_encoding(kind, rm):
    """fadd.d/fsub.d f3, f1, f2 with the rounding-mode field rm."""
    funct7 = 0x01 if kind == "add" else 0x05
    return (funct7 << 25 | 2 << 20 | 1 << 15 | rm << 12 | 3 << 7 | 0x53).to_bytes(4, "little")


def fp_pairs(rng, count):
    from prover.core import instruction_check as check
    special = list(check.INTERESTING_DOUBLES) + [0x4330000000000000, 0xC330000000000000]
    pairs = [(a, b) for a in special for b in special]
    for _ in range(count):
        a = rng.getrandbits(1) << 63 | rng.randrange(1022, 1075) << 52 | rng.getrandbits(52)
        pairs.append((rng.choice((0x4330000000000000, 0xC330000000000000, a)), a))
    return pairs


def fp_operation_check(image, rng, count, out, stop_at_first=False):
    """fadd.d/fsub.d of the model against Unicorn on operand pairs: the special
    doubles against each other and random ones of the rounding range with the
    bias; rm = dyn in every direction and one random static rm (0-4) under a
    random frm.  The result (any NaN where the model's is a NaN) and fflags
    must agree.  Returns the differences (with stop_at_first, the first);
    prints how often Unicorn raised each flag."""
    uc, ids = riscv_engine()
    uc.mem_map(SCRATCH, 0x1000)
    machines = check.direction_machines(image, riscv64_model)
    raised, found, runs = {name: 0 for name in FLAG_NAMES.values()}, [], 0
    for a, b in fp_pairs(rng, count):
        for kind in ("add", "sub"):
            settings = [(riscv64_model.DYNAMIC, DIRECTION_FIELD[d], d)
                        for d in contract.DIRECTIONS]
            # A static rm under any frm, even a reserved one: rm overrides it.
            settings.append((rng.randrange(5), rng.randrange(8),
                             rng.choice(list(contract.DIRECTIONS))))
            for rm, frm, direction in settings:
                code = fp_encoding(kind, rm)
                caller = rng.getrandbits(5)
                uc.mem_write(SCRATCH, code)
                uc.reg_write(ids["ft1"], a)
                uc.reg_write(ids["ft2"], b)
                uc.reg_write(ids["fcsr"], fcsr_of(frm, caller))
                uc.emu_start(SCRATCH, SCRATCH + 4, count=1)
                emulated, fcsr = uc.reg_read(ids["ft3"]), uc.reg_read(ids["fcsr"])
                machine = machines[direction]
                isa = machine.isa
                insn = isa.decoded[SCRATCH] = riscv64_decoder.decode(code, SCRATCH)
                state = machine.initial.copy()
                state.pc = SCRATCH
                state.registers.update({"ft1": z3.BitVecVal(a, 64), "ft2": z3.BitVecVal(b, 64),
                                        "frm": z3.BitVecVal(frm, 3),
                                        "fflags": z3.BitVecVal(caller, 5)})
                assumed = len(machine.assumptions)
                try:
                    (after,) = isa.step(machine, state)
                except NotModelled as error:
                    found.append(f"the model stops where Unicorn runs: {error}")
                    if stop_at_first:
                        return found
                    continue
                finally:
                    del machine.assumptions[assumed:]
                    del isa.decoded[SCRATCH]
                result = z3.simplify(after.registers["ft3"])
                flags = z3.simplify(after.registers["fflags"]).as_long()
                runs += 1
                for bit, name in FLAG_NAMES.items():
                    raised[name] += bool(fcsr & bit & ~caller)
                model_nan = not z3.is_bv_value(result)
                same = (binary64_exact.is_nan(emulated) if model_nan
                        else result.as_long() == emulated)
                if not same or flags != fcsr & 0x1F:
                    found.append(f"{insn.mnemonic} "
                                 f"{insn.op_str} (rm {rm}, frm {frm}) "
                                 f"of 0x{a:016x}, 0x{b:016x}: Unicorn 0x{emulated:016x} "
                                 f"fflags 0x{fcsr & 0x1F:02x}, model "
                                 f"{'a NaN' if model_nan else f'0x{result.as_long():016x}'} "
                                 f"fflags 0x{flags:02x} (caller's 0x{caller:02x})")
                    if stop_at_first:
                        return found
    print(f"  fadd.d/fsub.d: {runs} runs; flags raised by Unicorn: "
          + ", ".join(f"{name} {n}" for name, n in raised.items()), file=out)
    return found


def mutations():
    """Wrong models that the pair check ("fp") or the check of the unmet
    instructions ("unmet") must catch."""
    from prover.core.instruction_check import flag_dropped, patch
    module = riscv64_model

    def static_ignored(original):
        def rounding(self_):
            rm = self_.insn.rm
            self_.insn.rm = module.DYNAMIC
            try:
                return original(self_)
            finally:
                self_.insn.rm = rm
        return rounding


    def rmm_as_rne(original):
        def rounding(self_):
            found = original(self_)
            return z3.RNE() if z3.eq(found, z3.RNA()) else found
        return rounding

    def fcsr_keeps_frm(original):
        def set_csr(self_, csr, value):
            frm = self_.state.registers["frm"]
            original(self_, csr, value)
            if csr == module.CSR_FCSR:
                self_.state.registers["frm"] = frm
        return set_csr

    def fsgnjn_copies(original):
        def sign_injection(self_):
            op = self_.insn.op
            if op == "fsgnjn.d":
                self_.insn.op = "fsgnj.d"
            try:
                return original(self_)
            finally:
                self_.insn.op = op
        return sign_injection

    return [
        ("a static rounding mode ignored, frm used",
         lambda: patch(module.Step, "rounding", static_ignored), "fp"),
        ("RMM rounded as RNE", lambda: patch(module.Step, "rounding", rmm_as_rne), "fp"),
        ("no overflow flag", lambda: patch(module, "fp_flags", flag_dropped(module.OF)), "fp"),
        ("no invalid flag", lambda: patch(module, "fp_flags", flag_dropped(module.NV)), "fp"),
        ("no inexact flag", lambda: patch(module, "fp_flags", flag_dropped(module.NX)), "fp"),
        ("a write of fcsr leaves frm as it was",
         lambda: patch(module.Step, "set_csr", fcsr_keeps_frm), "unmet"),
        ("fsgnjn.d copies the sign instead of inverting it",
         lambda: patch(module.Step, "sign_injection", fsgnjn_copies), "unmet"),
    ]


# ---- What the model covers beyond the shipped code ----

# Instructions that the model executes but the shipped llrint does not use:
# a changed copy of the code may (the broken copies write csrrwi), so they
# are checked against Unicorn too.  Loads, stores and branches are checked
# where the code has them.
UNMET = """
    csrrw a0, fflags, a1
    csrrs a0, frm, a1
    csrrc a0, fcsr, a1
    csrrs a0, fcsr, zero
    csrrwi a0, frm, 1
    csrrsi a0, fflags, 0x11
    csrrci a0, fcsr, 0x1f
    csrrwi zero, fcsr, 0x0a
    fsgnj.d fa0, fa1, fa2
    fsgnjn.d fa0, fa1, fa2
    fsgnjx.d fa0, fa1, fa2
    fmv.d.x fa0, a1
    add a0, a1, a2
    slt a0, a1, a2
    sltu a0, a1, a2
    sra a0, a1, a2
    sllw a0, a1, a2
    srlw a0, a1, a2
    sraw a0, a1, a2
    slti a0, a1, -3
    sltiu a0, a1, 5
    xori a0, a1, -1
    ori a0, a1, 0x7f0
    andi a0, a1, -16
    slli a0, a1, 63
    srli a0, a1, 1
    sraiw a0, a1, 31
    auipc a0, 0xfffff
    c.lui a0, 0xfffe1
    c.srai a0, 7
    c.andi a0, -5
    c.sub a0, a1
    c.addi4spn a0, sp, 24
"""


def assembled(source):
    """The bytes of the code that the cross assembler makes of source (RV64GC)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "unmet.s").write_text(".text\n.option norelax\n" + source)
        subprocess.run([ASSEMBLER, "-march=rv64gc", "-mabi=lp64d", str(folder / "unmet.s"),
                        "-o", str(folder / "unmet.o")], check=True, capture_output=True)
        obj = elf_image.ElfFile((folder / "unmet.o").read_bytes(), "the unmet instructions")
        return bytes(obj.contents(obj.by_name[".text"]))


def unmet_check(image, rng, states, out, stop_at_first=False):
    """The UNMET instructions, each from states random states, in Unicorn and in the
    model: every register, frm and fflags, and the next pc.  Returns differences
    (with stop_at_first, the first)."""
    from prover.core import instruction_check as check
    code = assembled(UNMET)
    uc, ids = riscv_engine()
    uc.mem_map(SCRATCH, 0x1000)
    uc.mem_write(SCRATCH, code)
    machine = Machine(image, riscv64_model.Model(), FUNCTION, z3.RNE(), base=0)
    isa, found, count, position = machine.isa, [], 0, 0
    instructions = []
    while position < len(code):
        insn = riscv64_decoder.decode(code[position:position + 4], SCRATCH + position)
        instructions.append(insn)
        position += insn.size
    found += riscv64_decoder.check_against_objdump(instructions)
    names = riscv64_model.X_NAMES
    for insn in instructions:
        isa.decoded[insn.address] = insn
        for _ in range(states):
            values = {name: rng.getrandbits(64) for name in names[1:]}
            for name in ("a1", "a2"):
                if rng.random() < 0.5:
                    values[name] = rng.choice(check.interesting(64, [insn.imm % (1 << 64)])
                                              + [check.count_value(rng, 64)])
            fvalues = {name: rng.getrandbits(64) for name in riscv64_model.F_NAMES}
            frm, fflags = rng.randrange(5), rng.getrandbits(5)
            for name, value in {**values, **fvalues}.items():
                uc.reg_write(ids[name], value)
            uc.reg_write(ids["fcsr"], fcsr_of(frm, fflags))
            uc.emu_start(insn.address, insn.address + insn.size, count=1)
            state = machine.initial.copy()
            state.pc = insn.address
            state.registers.update({name: z3.BitVecVal(v, 64)
                                    for name, v in {**values, **fvalues}.items()})
            state.registers["frm"] = z3.BitVecVal(frm, 3)
            state.registers["fflags"] = z3.BitVecVal(fflags, 5)
            try:
                (after,) = isa.step(machine, state)
            except NotModelled as error:
                found.append(f"the model stops where Unicorn runs: {error}")
                break
            fcsr = uc.reg_read(ids["fcsr"])
            emulated = {name: uc.reg_read(ids[name]) for name in isa.registers
                        if name not in ("frm", "fflags")}
            emulated.update({"frm": fcsr >> 5 & 7, "fflags": fcsr & 0x1F})
            wrong = [f"{name}: Unicorn 0x{emulated[name]:x}, model {after.registers[name]}"
                     for name in isa.registers
                     if z3.simplify(after.registers[name]).as_long() != emulated[name]]
            if after.pc != uc.reg_read(ids["pc"]):
                wrong.append(f"next pc: Unicorn 0x{uc.reg_read(ids['pc']):x}, "
                             f"model 0x{after.pc:x}")
            count += 1
            if wrong:
                found.append(f"{riscv64_decoder.text_of(insn)}: " + "; ".join(wrong))
                if stop_at_first:
                    return found
                break
    print(f"  {len(instructions)} instructions the code does not use, {count} states",
          file=out)
    return found


# ---- The relocations against GNU ld ----

# Every relocation type that elf_image applies for RISC-V, in one small
# object: the shipped code has some of them only.
EVERY_RELOCATION = """
.text
.global llrint
.type llrint, @function
llrint:
  beq a0, a1, 1f
  c.beqz a0, 1f
  c.j 1f
  jal x0, 1f
2: auipc a5, %pcrel_hi(table)
  addi a5, a5, %pcrel_lo(2b)
3: auipc a4, %pcrel_hi(table+8)
  sd a0, %pcrel_lo(3b)(a4)
  lui a3, %hi(table+4)
  addi a3, a3, %lo(table+4)
  sd a0, %lo(table)(a3)
  call helper
4: .reloc 4b, R_RISCV_CALL, helper
  auipc ra, 0
  jalr ra, 0(ra)
1: ret
.size llrint, .-llrint
.type helper, @function
helper: ret
.size helper, .-helper
.section .rodata
table: .dword 1, 2
.dword table
.word table
"""


def every_relocation_check():
    """EVERY_RELOCATION assembled, relocated by elf_image and by ld: [differences]."""
    with tempfile.TemporaryDirectory() as folder:
        source, obj = pathlib.Path(folder) / "every.s", pathlib.Path(folder) / "every.o"
        source.write_text(EVERY_RELOCATION)
        subprocess.run([ASSEMBLER, "-march=rv64gc", "-mabi=lp64d", str(source), "-o", str(obj)],
                       check=True, capture_output=True)
        image = elf_image.load_image(obj)
        kinds = {elf_image.relocation_name(image.machine, kind)
                 for table in image.elf.sections if table.type == elf_image.SHT_RELA
                 for _, kind, _, _ in image.elf.relocations_of(table)}
        applied = {name for name, _, _ in elf_image.RELOCATIONS[elf_image.EM_RISCV].values()}
        missing = applied - kinds - {"R_RISCV_NONE"}
        found = [f"the small object has no {name}" for name in sorted(missing)]
        return found + relocation_check(obj, None, image)


def relocation_check(path, member, image):
    """An object's sections as elf_image relocates them, against the same object
    linked by GNU ld (--no-relax) with each section at the address elf_image
    chose: [difference lines], but for the bytes of a relocation that elf_image
    leaves pending (an address in code, say), which the prover never reads.  A
    shared object is linked already: []."""
    if image.kind != "relocatable":
        return []
    blob = pathlib.Path(path).read_bytes()
    if member is not None:
        blob = elf_image.archive_members(blob)[member]
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "object.o").write_bytes(blob)
        placed = [f"--section-start={section.name}=0x{section.address:x}"
                  for section in image.loaded]
        subprocess.run([LINKER, "--no-relax", "-e", FUNCTION, *placed, str(folder / "object.o"),
                        "-o", str(folder / "linked")], check=True, capture_output=True)
        linked = elf_image.load_image(folder / "linked")
    found = []
    for section in image.loaded:
        theirs = linked.elf.by_name.get(section.name)
        if theirs is None or theirs.address != section.address:
            found.append(f"{section.name}: not at 0x{section.address:x} in the linked file")
            continue
        data = linked.elf.contents(theirs)
        if len(data) != section.size:
            found.append(f"{section.name}: {section.size} bytes, {len(data)} as ld links it")
            continue
        for offset in range(section.size):
            address = section.address + offset
            if any(start <= address < end for start, end, _ in section.pending):
                continue  # a relocation elf_image leaves pending: a read of it is refused
            if data[offset] != section.data[offset]:
                found.append(f"{section.name} byte at 0x{section.address + offset:x}: "
                             f"elf_image 0x{section.data[offset]:02x}, ld 0x{data[offset]:02x}")
    return found


# ---- The decoder against objdump ----

def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    check.add_check_arguments(parser, 200, "modelled instruction the code does not use")
    parser.add_argument("--random", type=int, default=200,
                        help="random operand pairs of fadd.d/fsub.d besides the special ones")
    args = parser.parse_args()
    what = elf_image.file_label(args.path, args.member)
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        isa = riscv64_model.Model()
        Machine(image, isa, FUNCTION, z3.RNE()).explore()
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    instructions = [isa.decoded[address] for address in sorted(isa.decoded)]
    found = riscv64_decoder.check_against_objdump(instructions)
    for line in found:
        print(f"DIFFERENCE {line}")
    if found:
        print(f"== {what}: FAILED, {len(found)} of {len(instructions)} instructions decoded "
              "otherwise than objdump")
        return 1
    print(f"== {what}: the {len(instructions)} instructions decoded as objdump "
          "-M no-aliases,numeric prints them")
    relocated = relocation_check(args.path, args.member, image) + every_relocation_check()
    for line in relocated:
        print(f"DIFFERENCE {line}")
    if relocated:
        print(f"== {what}: FAILED, the relocated bytes are not those GNU ld links")
        return 1
    if image.kind == "relocatable":
        print(f"== {what}: every loaded section relocated as GNU ld --no-relax links it")
    print("== every RISC-V relocation type applied, in a small object, as GNU ld links it")
    differences = fp_operation_check(image, random.Random(args.seed), args.random, sys.stdout)
    differences += unmet_check(image, random.Random(args.seed), args.states, sys.stdout)
    for line in differences[:10]:
        print(f"DIFFERENCE {line}")
    if differences:
        print(f"== {what}: FAILED, {len(differences)} runs differ from Unicorn")
        return 1
    print(f"== {what}: fadd.d and fsub.d agree with Unicorn, results and fflags; so do "
          "the modelled instructions that the code does not use")
    if not args.self_test:
        return 0

    def difference(fault):
        rng = random.Random(args.seed)
        # A wrong model is caught at its first difference.
        if fault[2] == "fp":
            found = fp_operation_check(image, rng, args.random, io.StringIO(),
                                       stop_at_first=True)
        else:
            found = unmet_check(image, rng, args.states, io.StringIO(), stop_at_first=True)
        return found[0] if found else None
    return check.faults_caught(mutations(), difference, sys.stdout, label=f"== {what}: ")


if __name__ == "__main__":
    sys.exit(main())
