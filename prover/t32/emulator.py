# SPDX-License-Identifier: MIT
"""t32.model checked against Unicorn: one instruction at a time, and llrint whole.

Used by core/instruction_check.py (Target) and core/function_runs.py
(run_modes) for a file that core.machine_code_proof gives to t32.model (armhf:
Thumb-2 with VFPv3-D16).  Unicorn (Debian's python3-unicorn 2.0.1, QEMU's
code generator and its softfloat) runs the code as a Cortex-A9 in Thumb
state (the start address's bit 0), its VFP enabled (CPACR cp10 and cp11,
FPEXC.EN); the Cortex-A9 has 32 doubleword registers, and the model's
d0-d15 are compared.  Unicorn keeps FPSCR's cumulative exception bits: an
inexact VADD.F64 sets IXC in the FPSCR that it reads back (checked at the
start of each run, see vfp_keeps_flags), so the model's flags are compared
against Unicorn's here, and no other processor is needed.

Instruction check: every form the proof meets (mnemonic, width, in an IT
block or not, operand kinds) from random states: r0-r12 and the flags
random with the operand values that matter put in often (0, 1, all ones,
the sign bit and its neighbours, the immediates and their neighbours, equal
registers), shift counts 0, 1, 31, 32, 33, 63, 64, 255 in a count register,
doubles from a list of special encodings (zeros, subnormals, extremes,
infinities, quiet and signalling NaNs, 0.5, ties, 2^52 +- 1) or random ones
in the rounding range, the bias +-2^52 as VADD's first operand often, the
largest doubles paired for an overflow, and subnormal or tiny operands for
a tiny result; FPSCR's N Z C V QC and
cumulative bits random, its RMode that of the direction (VADD and VSUB run
in all four directions; RMode from this file's own table, not the model's);
the ITSTATE that the model decoded the instruction under, written into
CPSR's IT bits, so that an instruction of an IT block runs alone with its
block's condition.  Compared: r0-r12, sp, lr, d0-d15, N Z C V, FPSCR's
control bits and cumulative bits, the ITSTATE after the instruction, the
next pc or the return address, and the stack window; a NaN result of the
model is any NaN, so there Unicorn's must be one.  A load or store through
a register other than sp and pc has its base aimed: a store's into the
stack window (the model writes only the frame: an unoptimised build's frame
pointer r7, a local's address), a load's at the file's readable bytes or,
half of the time, into the window; a pop of pc (POP, POP.W) finds the
landing page's address where it pops pc.  A BL of the file's own function
is compared by where it goes (Unicorn's pc, in Thumb state) and by lr.

Whole runs: x in d0, random r0-r12, d1-d15, flags and FPSCR cumulative bits,
FPSCR's RMode set per direction; compared with the model's path for x: the
result r0:r1, the VADD/VSUB.F64 that run with their operands (hooked in
Unicorn just before each runs), and FPSCR's cumulative bits at the return, which must be the
model's and also the caller's with IXC added exactly when 0.5 <= |x| < 2^52
and x is not an integer (decided here with exact integer arithmetic); r4-r11,
sp, d8-d15 and FPSCR's control bits must be as at entry, and the return at
lr (a Thumb caller's, bit 0 set, half of the time).  run_mutations: the
wrong model that the runs' --self-test must catch.
"""

import dataclasses

import z3
from capstone import arm
from unicorn import UC_HOOK_CODE
from unicorn import arm_const as A

from prover.a32.engine import ARM_REGISTERS, EMULATOR as A32_EMULATOR, engine as arm_engine
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.instruction_check import (INTERESTING_DOUBLES, WINDOW_BELOW, EmulatorTarget,
                                           at_frame, count_value, flag_dropped,
                                           flag_differences, frame_of, interesting,
                                           near, patch, random_window, read_window,
                                           register_differences, state_text,
                                           successor_differences, window_difference,
                                           write_registers, write_window)
from prover.core.symbolic_machine import State
from prover.t32 import model as t32_model

# RMode of each direction, from the ARM ARM (FPSCR bits 23..22): written
# here, not taken from the model, so that a wrong table in the model shows.
RMODE = {"to-nearest": 0, "upward": 1, "downward": 2, "toward-zero": 3}
FPSCR_FLAG_BITS = 0x9F
FPSCR_IXC = 0x10
FPEXC_EN = 1 << 30
CPACR_CP10_CP11 = 0xF << 20
THUMB = 1 << 5
CORE = tuple(f"r{k}" for k in range(13)) + ("sp", "lr")

T32_REGISTERS = {**ARM_REGISTERS,
                 **{f"d{k}": getattr(A, f"UC_ARM_REG_D{k}") for k in range(16)},
                 "fpscr": A.UC_ARM_REG_FPSCR, "fpexc": A.UC_ARM_REG_FPEXC,
                 "cpacr": A.UC_ARM_REG_C1_C0_2}

# The ARM tables on a Cortex-A9, with the VFP registers and FPSCR.
EMULATOR = dataclasses.replace(A32_EMULATOR, engine=lambda: arm_engine(A.UC_CPU_ARM_CORTEX_A9),
                               registers=T32_REGISTERS)

BIAS = (0x4330000000000000, 0xC330000000000000)


def emulation(image):
    """The image in a Cortex-A9 with its VFP enabled."""
    e = Emulation(image, EMULATOR)
    e.write("cpacr", CPACR_CP10_CP11)
    e.write("fpexc", FPEXC_EN)
    return e


def itstate_of(cpsr):
    """CPSR's IT bits: IT[1:0] in bits 26..25, IT[7:2] in bits 15..10."""
    return (cpsr >> 25 & 3) | (cpsr >> 10 & 0x3F) << 2


def with_itstate(cpsr, itstate):
    cpsr &= ~(3 << 25 | 0x3F << 10)
    return cpsr | (itstate & 3) << 25 | (itstate >> 2) << 10


def vfp_keeps_flags(e):
    """Unicorn sets IXC after an inexact VADD.F64 (2^52 + 0.3), at a scratch place."""
    scratch = e.landing + 0x800
    e.uc.mem_write(scratch, bytes.fromhex("37ee067b"))  # vadd.f64 d7, d7, d6
    e.write("d7", 0x4330000000000000)
    e.write("d6", 0x3FD3333333333333)
    e.write("fpscr", 0)
    e.uc.emu_start(scratch | 1, scratch + 4, count=1)
    fpscr = e.read("fpscr")
    e.uc.mem_write(scratch, bytes.fromhex("7047") * 2)
    return fpscr & FPSCR_FLAG_BITS == FPSCR_IXC


def random_double(rng):
    kind = rng.random()
    if kind < 0.45:
        return rng.choice(INTERESTING_DOUBLES)
    if kind < 0.8:  # the rounding range, either sign
        return rng.getrandbits(1) << 63 | rng.randrange(0x3FE, 0x434) << 52 | rng.getrandbits(52)
    return rng.getrandbits(64)


def in_range_fraction(x_bits):
    """0.5 <= |x| < 2^52 and x not an integer, from the encoding's fields."""
    exponent, fraction = x_bits >> 52 & 0x7FF, x_bits & ((1 << 52) - 1)
    if not 0x3FE <= exponent < 0x433:
        return False
    # |x| = (2^52 + fraction) * 2^(exponent - 0x433): its bits below 2^0.
    dropped = 0x433 - exponent
    return (((1 << 52) | fraction) & ((1 << dropped) - 1)) != 0


# ---- The instruction check ----

def link_without_thumb_bit(original):
    """A wrong model of a BL that enters a function of the file (T32's and
    Thumb-1's): lr holds the return address without the Thumb bit."""
    def branch_with_link(self_, machine, state, insn, raw, in_it):
        successors = original(self_, machine, state, insn, raw, in_it)
        for successor in successors:
            successor.registers["lr"] = machine.runtime(insn.address + 4)
        return successors
    return branch_with_link


def popped_before_pc(decoded):
    """The number of words a pop of pc pops before pc (16-bit POP, POP.W), or None."""
    raw = decoded.raw
    if decoded.size == 2 and raw >> 8 == 0xBD:
        return bin(raw & 0xFF).count("1")
    if decoded.size == 4 and raw >> 16 == 0xE8BD and raw >> 15 & 1:
        return bin(raw & 0x7FFF).count("1")
    return None


class Target(EmulatorTarget):
    """Forms, random states, Unicorn and the model for t32.model."""

    def __init__(self, image, module):
        engine = emulation(image)
        if not vfp_keeps_flags(engine):
            raise AssertionError("Unicorn does not keep FPSCR's IXC: the flags cannot be "
                                 "checked against it")
        super().__init__(image, module, engine, (4, 8))

    # -- forms --

    def form(self, decoded):
        insn = decoded.insn
        kinds = [self.operand_kind(insn, op) for op in insn.operands]
        where = " in IT" if decoded.in_it else ""
        return f"{insn.insn_name()} {8 * decoded.size}-bit{where} " + ", ".join(kinds)

    def operand_kind(self, insn, op):
        if op.type == arm.ARM_OP_IMM:
            return "imm"
        if op.type == arm.ARM_OP_REG:
            name = insn.reg_name(op.reg)
            text = name if name in ("pc", "sp", "lr") else (
                "d" if name.startswith("d") else "s" if name.startswith("s") else "reg")
            if op.shift.type in (arm.ARM_SFT_LSL, arm.ARM_SFT_LSR, arm.ARM_SFT_ASR,
                                 arm.ARM_SFT_ROR):
                text += " shift #imm"
            elif op.shift.type != arm.ARM_SFT_INVALID:
                text += " shift reg"
            return text
        if op.type == arm.ARM_OP_MEM:
            base = insn.reg_name(op.mem.base)
            return f"[{base if base in ('pc', 'sp') else 'reg'}{', #imm' if op.mem.disp else ''}]"
        return "?"

    def directions(self, decoded):
        """VADD and VSUB round in RMode's direction: all four; the rest one."""
        if decoded.mnemonic.startswith(("vadd", "vsub")):
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def random_state(self, rng, decoded, direction):
        insn = decoded.insn
        regs = {f"r{k}": rng.getrandbits(32) for k in range(13)}
        regs["lr"] = self.emulation.landing + 4 * rng.randrange(256) + (rng.random() < 0.5)
        immediates = [op.imm & 0xFFFFFFFF for op in insn.operands if op.type == arm.ARM_OP_IMM]
        candidates = interesting(32, immediates)
        for name in list(regs):
            if name != "lr" and rng.random() < 0.5:
                regs[name] = rng.choice(candidates)
        registers = [insn.reg_name(op.reg) for op in insn.operands if op.type == arm.ARM_OP_REG]
        core = [self.module.ALIASES.get(n, n) for n in registers]
        core = [n for n in core if n in regs and n != "lr"]
        if len(core) >= 2 and rng.random() < 0.3:
            regs[core[-1]] = near(rng, regs[core[-2]], 32)  # equal, or nearly
        if decoded.mnemonic.startswith(("lsl", "lsr", "asr", "ror")) and len(core) >= 2 \
                and not immediates:
            regs[core[-1]] = count_value(rng, 32)
        doubles = [random_double(rng) for _ in range(16)]
        if decoded.mnemonic.startswith(("vadd", "vsub")):
            self.float_operands(rng, insn, doubles)
        state = {"regs": regs, "sp": -8 * rng.randrange(2, 9), "doubles": doubles,
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "fpscr_high": rng.getrandbits(5) << 27,
                 "fpscr_flags": rng.getrandbits(8) & FPSCR_FLAG_BITS,
                 "direction": direction,
                 "stack": random_window(rng)}
        if rng.random() < 0.3:
            state["fpscr_flags"] = 0  # so that every raised bit shows
        loaded = self.loaded_place(decoded, rng, state)
        if loaded is not None:
            self.aim_load(rng, state, *loaded)
        stored = self.stored_place(decoded)
        if stored is not None:
            self.aim_store(rng, state, *stored)
        popped = popped_before_pc(decoded)
        if popped is not None:
            # POP {..., pc}: the last word popped returns to the landing page.
            last = state["sp"] + 4 * popped + WINDOW_BELOW
            state["stack"][last:last + 4] = regs["lr"].to_bytes(4, "little")
        return state

    def float_operands(self, rng, insn, doubles):
        """The bias +-2^52 as the first operand, or the largest doubles, often."""
        numbers = [int(insn.reg_name(op.reg)[1:]) for op in insn.operands]
        n, m = numbers[1], numbers[2]
        kind = rng.random()
        if kind < 0.4:
            doubles[n] = rng.choice(BIAS)
            doubles[m] = (doubles[n] & 1 << 63 if rng.random() < 0.7 else rng.getrandbits(1) << 63
                          ) | random_double(rng) & ~(1 << 63)
        elif kind < 0.55:
            doubles[n] = rng.getrandbits(1) << 63 | 0x7FEFFFFFFFFFFF00 | rng.getrandbits(8)
            doubles[m] = doubles[n] ^ (rng.random() < 0.3) << 63
        elif kind < 0.65:
            # Subnormal and tiny normal operands: a tiny result, exact, no UFC.
            for k in (n, m):
                doubles[k] = rng.getrandbits(1) << 63 | rng.randrange(3) << 52 | rng.getrandbits(52)

    def loaded_place(self, decoded, rng=None, state=None):
        """(base register, displacement, size) of a load through a register other
        than sp and pc, from the encoding's fields, or None: VLDR (Rn, imm8 * 4
        with U, bit 23, its sign), LDRD (Rn, imm8 * 4 with P U: post-indexed at
        the base), LDR.W (imm12, or imm8 with P U), the 16-bit LDR (Rn in bits
        5-3, imm5 * 4), the 16-bit LDRB (imm5, or an index register Rm, which
        gets a small random value in the state for its displacement)."""
        raw, names = decoded.raw, self.module.NAMES
        if decoded.size == 2:
            if raw >> 11 == 0x0D:
                return names[raw >> 3 & 7], (raw >> 6 & 0x1F) * 4, 4
            if raw >> 11 == 0x0F:  # LDRB Rt, [Rn, #imm5]
                return names[raw >> 3 & 7], raw >> 6 & 0x1F, 1
            if raw >> 9 == 0x2E and state is not None and raw >> 3 & 7 != raw >> 6 & 7:
                index = rng.randrange(32)  # LDRB Rt, [Rn, Rm]
                state["regs"][names[raw >> 6 & 7]] = index
                return names[raw >> 3 & 7], index, 1
            return None
        hw1 = raw >> 16
        if raw & 0xFF300F00 == 0xED100B00:
            offset, size, indexed = (raw & 0xFF) * 4, 8, True
        elif hw1 & 0xFE50 == 0xE850 and (hw1 >> 8 & 1 or hw1 >> 5 & 1):
            offset, size, indexed = (raw & 0xFF) * 4, 8, bool(hw1 >> 8 & 1)
        elif hw1 & 0xFFF0 == 0xF8D0:
            offset, size, indexed = raw & 0xFFF, 4, True
        elif hw1 & 0xFFF0 == 0xF850 and raw >> 11 & 1:
            offset, size, indexed = raw & 0xFF, 4, bool(raw >> 10 & 1)
            if not raw >> 9 & 1:
                offset = -offset
        else:
            return None
        base = names[hw1 & 0xF]
        if base in ("sp", "pc"):
            return None
        if hw1 & 0xFFF0 != 0xF850 and not raw >> 23 & 1:
            offset = -offset
        return base, offset if indexed else 0, size

    def aim_load(self, rng, state, base, displacement, size):
        """A load's base register at size readable bytes of the file (a
        constant, a table's entry), or in the frame (an unoptimised build's
        frame pointer, a local's address) half of the time."""
        if rng.random() < 0.5 and at_frame(rng, state, base, displacement, size,
                                           self.module.Model, align=min(size, 4)):
            return
        target = rng.choice(self.readable[size])
        state["regs"][base] = (target - displacement) & 0xFFFFFFFF

    def stored_place(self, decoded):
        """(base register, displacement, size) of a store through a register
        other than sp, from the encoding's fields, or None: VSTR (Rn, imm8 * 4
        with U, bit 23, its sign), STRD (Rn, imm8 * 4 with P U: post-indexed
        at the base), STRB.W (Rn, imm12), the 16-bit STR (Rn in bits 5-3,
        imm5 * 4)."""
        raw, names = decoded.raw, self.module.NAMES
        if decoded.size == 2:
            if raw >> 11 == 0x0C:
                return names[raw >> 3 & 7], (raw >> 6 & 0x1F) * 4, 4
            if raw >> 11 == 0x0E:  # STRB Rt, [Rn, #imm5]
                return names[raw >> 3 & 7], raw >> 6 & 0x1F, 1
            return None
        hw1 = raw >> 16
        if raw & 0xFF300F00 == 0xED000B00:
            offset, size = (raw & 0xFF) * 4, 8
        elif hw1 & 0xFE50 == 0xE840 and (hw1 >> 8 & 1 or hw1 >> 5 & 1):
            offset, size = ((raw & 0xFF) * 4 if hw1 >> 8 & 1 else 0), 8
        elif hw1 & 0xFFF0 == 0xF880:
            return (names[hw1 & 0xF], raw & 0xFFF, 1) if hw1 & 0xF != 13 else None
        else:
            return None
        base = names[hw1 & 0xF]
        if base == "sp":
            return None
        return base, offset if raw >> 23 & 1 else -offset, size

    def aim_store(self, rng, state, base, displacement, size):
        """A store's base register in the frame, which the model lets a store
        write (an unoptimised build's frame pointer r7, a local's address),
        aligned as the model assumes (and ARMv6-M requires)."""
        at_frame(rng, state, base, displacement, size, self.module.Model, align=min(size, 4))

    def fpscr(self, state):
        return state["fpscr_high"] | RMODE[state["direction"]] << 22 | state["fpscr_flags"]

    def show(self, state):
        doubles = " ".join(f"d{k}=0x{v:016x}" for k, v in enumerate(state["doubles"]))
        return state_text(self.emulation, state, "sp",
                          f"fpscr=0x{self.fpscr(state):08x} {doubles}", digits=8)

    # -- running --

    def run_emulator(self, decoded, state):
        e = self.emulation
        write_registers(e, state, "sp")
        for k, value in enumerate(state["doubles"]):
            e.write(f"d{k}", value)
        e.write("fpscr", self.fpscr(state))
        e.set_flags(state["flags"])
        e.write("cpsr", with_itstate(e.read("cpsr") | THUMB, decoded.itstate))
        write_window(e, state["stack"])
        e.uc.emu_start(decoded.address | 1, decoded.address + decoded.size, count=1)
        after = {name: e.read(name) for name in CORE}
        after.update({f"d{k}": e.read(f"d{k}") for k in range(16)})
        cpsr = e.read("cpsr")
        after["pc"] = e.read("pc") | bool(cpsr & THUMB)
        after["itstate"] = itstate_of(cpsr)
        fpscr = e.read("fpscr")
        after["fpscr_control"] = fpscr & ~FPSCR_FLAG_BITS
        after["fpscr_flags"] = fpscr & FPSCR_FLAG_BITS
        after["flags"] = e.flags()
        after["stack"] = read_window(e)
        return after

    def model_state(self, machine, decoded, state):
        regs = self.model_registers(machine, state, "sp", 32)
        regs.update({f"d{k}": z3.BitVecVal(v, 64) for k, v in enumerate(state["doubles"])})
        regs["fpscr_control"] = z3.BitVecVal(self.fpscr(state) & ~FPSCR_FLAG_BITS, 32)
        regs["fpscr_flags"] = z3.BitVecVal(state["fpscr_flags"], 8)
        regs["itstate"] = z3.BitVecVal(decoded.itstate, 8)
        flags = {name: z3.BoolVal(value) for name, value in state["flags"].items()}
        # The model's pc is the address; a Thumb next pc reads with bit 0 set.
        return State(decoded.address, regs, flags, frame_of(state["stack"]))

    def differences(self, decoded, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(decoded, state,
                                                                         direction)
        if stopped:
            return stopped
        operated = len(after.operations) > len(before.operations)
        names = CORE + tuple(f"d{k}" for k in range(16)) + ("fpscr_control", "fpscr_flags",
                                                            "itstate")
        # Where the step operated, an open term is a NaN result: any NaN encoding.
        return (successor_differences(after, emulated["pc"], evaluate, thumb=True)
                + register_differences(names, after, emulated, evaluate, facts, operated)
                + flag_differences(self.module.FLAGS, after, emulated["flags"], evaluate)
                + window_difference(after.frame, emulated["stack"], False, evaluate))

    # -- wrong models, for --self-test --

    def mutations(self):
        module = self.module
        cls = module.Model

        def flags_in_it_block(original):
            def execute16(self_, machine, state, insn, raw, in_it):
                if in_it and raw >> 11 in (0x4, 0x6, 0x7, 0x0, 0x1, 0x2):
                    return original(self_, machine, state, insn, raw, False)
                return original(self_, machine, state, insn, raw, in_it)
            return execute16

        def subtraction_swapped(original):
            def float_arithmetic(self_, machine, state, insn, kind, dd, dn, dm):
                if kind == "sub":
                    dn, dm = dm, dn
                return original(self_, machine, state, insn, kind, dd, dn, dm)
            return float_arithmetic


        def count_low_five_bits(original):
            def shift_c(kind, value, amount, carry):
                if not isinstance(amount, int):
                    amount = amount & 31
                return original(kind, value, amount, carry)
            return shift_c

        def pc_plus_eight(original):
            def read(self_, state, insn, number):
                if number == 15:
                    return z3.BitVecVal(insn.address + 8, 32)
                return original(self_, state, insn, number)
            return read

        def block_never_ends(original):
            def it_advance(itstate):
                return itstate & 0xE0 | (itstate << 1) & 0x1F
            return it_advance

        def rotation_off_by_one(original):
            def expand(imm12, carry):
                if imm12 >> 10:
                    imm12 = imm12 & ~(0x1F << 7) | ((imm12 >> 7) + 1 & 0x1F) << 7
                return original(imm12, carry)
            return expand

        def words_swapped(original):
            def load_doubleword(self_, machine, state, insn, raw):
                successors = original(self_, machine, state, insn, raw)
                rt, rt2 = module.NAMES[raw >> 12 & 0xF], module.NAMES[raw >> 8 & 0xF]
                for successor in successors:
                    r = successor.registers
                    r[rt], r[rt2] = r[rt2], r[rt]
                return successors
            return load_doubleword

        def pushed_in_reverse(original):
            # The lowest register at the highest address.
            def push16(self_, machine, state, insn, raw):
                listed = [k for k in range(8) if raw >> k & 1] + ([14] if raw >> 8 & 1 else [])
                self_.named(insn, "push")
                start = state.registers["sp"] - 4 * len(listed)
                state.registers["sp"] = z3.simplify(start)
                for k, number in enumerate(reversed(listed)):
                    machine.store(state, start + 4 * k, state.registers[module.NAMES[number]],
                                  4, self_.where(insn))
                return self_.next(state, insn)
            return push16

        def popped_sp_unmoved(original):
            def pop16(self_, machine, state, insn, raw, in_it):
                sp = state.registers["sp"]
                successors = original(self_, machine, state, insn, raw, in_it)
                for successor in successors:
                    successor.registers["sp"] = sp
                return successors
            return pop16

        def immediate_added(original):
            # SUB Rd, Rn, #imm3 adding its immediate.
            def add_subtract16(self_, state, insn, raw, setflags):
                if raw >> 9 & 1 and raw >> 10 & 1:
                    raw &= ~(1 << 9)
                return original(self_, state, insn, raw, setflags)
            return add_subtract16

        def stored_words_swapped(original):
            def vfp(self_, machine, state, insn, raw):
                if raw & 0xFF300F00 != 0xED000B00:
                    return original(self_, machine, state, insn, raw)
                dd = self_.double_register(insn, raw >> 22 & 1, raw >> 12 & 0xF)
                value = state.registers[dd]
                state.registers[dd] = z3.Concat(z3.Extract(31, 0, value), z3.Extract(63, 32, value))
                successors = original(self_, machine, state, insn, raw)
                for successor in successors:
                    successor.registers[dd] = value
                return successors
            return vfp

        def stored_words_swapped_strd(original):
            # Rt at the higher word, Rt2 at the lower.
            def store_doubleword(self_, machine, state, insn, raw):
                rt, rt2 = raw >> 12 & 0xF, raw >> 8 & 0xF
                return original(self_, machine, state, insn,
                                raw & ~0xFF00 | rt2 << 12 | rt << 8)
            return store_doubleword

        def byte_as_word(original):
            def store_byte32(self_, machine, state, insn, raw):
                self_.named(insn, "strb")
                address = self_.read(state, insn, raw >> 16 & 0xF) + (raw & 0xFFF)
                machine.store(state, address, self_.read(state, insn, raw >> 12 & 0xF), 1,
                              self_.where(insn))
                return self_.next(state, insn)
            return store_byte32

        def pushed_wide_in_reverse(original):
            def push32(self_, machine, state, insn, raw):
                listed = [k for k in range(15) if raw >> k & 1]
                self_.named(insn, "push")
                start = state.registers["sp"] - 4 * len(listed)
                state.registers["sp"] = z3.simplify(start)
                for k, number in enumerate(reversed(listed)):
                    machine.store(state, start + 4 * k, state.registers[module.NAMES[number]],
                                  4, self_.where(insn))
                return self_.next(state, insn)
            return push32

        def popped_wide_sp_unmoved(original):
            def pop32(self_, machine, state, insn, raw, in_it):
                sp = state.registers["sp"]
                successors = original(self_, machine, state, insn, raw, in_it)
                for successor in successors:
                    successor.registers["sp"] = sp
                return successors
            return pop32

        def sign_extended_byte(original):
            def execute16(self_, machine, state, insn, raw, in_it):
                if raw & 0xFFC0 != 0xB2C0:
                    return original(self_, machine, state, insn, raw, in_it)
                value = self_.read(state, insn, raw >> 3 & 7)
                self_.write(state, insn, raw & 7, z3.SignExt(24, z3.Extract(7, 0, value)))
                return self_.next(state, insn)
            return execute16

        def nop_skips(original):
            def execute16(self_, machine, state, insn, raw, in_it):
                successors = original(self_, machine, state, insn, raw, in_it)
                if raw == 0xBF00:
                    for successor in successors:
                        successor.pc += 2
                return successors
            return execute16

        return [
            ("strd stores Rt at the higher word and Rt2 at the lower",
             lambda: patch(cls, "store_doubleword", stored_words_swapped_strd),
             ("strd", lambda decoded: decoded.mnemonic.startswith("strd"))),
            ("strb.w stores the whole register, four bytes from its address",
             lambda: patch(cls, "store_byte32", byte_as_word),
             ("strb.w", lambda decoded: decoded.size == 4
              and decoded.mnemonic.startswith("strb"))),
            ("push.w stores the lowest register at the highest address",
             lambda: patch(cls, "push32", pushed_wide_in_reverse),
             ("push.w", lambda decoded: decoded.size == 4 and decoded.raw >> 16 == 0xE92D)),
            ("pop.w leaves sp where it was",
             lambda: patch(cls, "pop32", popped_wide_sp_unmoved),
             ("pop.w", lambda decoded: decoded.size == 4 and decoded.raw >> 16 == 0xE8BD)),
            ("bl leaves its return address in lr without the Thumb bit",
             lambda: patch(cls, "branch_with_link", link_without_thumb_bit),
             ("bl of a function of the file", lambda decoded: decoded.size == 4
              and decoded.mnemonic == "bl")),
            ("uxtb sign-extends the byte (sxtb's)",
             lambda: patch(cls, "execute16", sign_extended_byte),
             ("uxtb", lambda decoded: decoded.mnemonic.startswith("uxtb"))),
            ("nop skips the instruction after it",
             lambda: patch(cls, "execute16", nop_skips),
             ("nop", lambda decoded: decoded.mnemonic == "nop")),
            ("push stores the lowest register at the highest address",
             lambda: patch(cls, "push16", pushed_in_reverse),
             ("16-bit push of two registers or more",
              lambda decoded: decoded.size == 2 and decoded.mnemonic.startswith("push")
              and bin(decoded.raw & 0x1FF).count("1") >= 2)),
            ("pop leaves sp where it was",
             lambda: patch(cls, "pop16", popped_sp_unmoved),
             ("16-bit pop",
              lambda decoded: decoded.size == 2 and decoded.mnemonic.startswith("pop"))),
            ("a 16-bit SUB of an immediate (imm3) adds it",
             lambda: patch(cls, "add_subtract16", immediate_added),
             ("sub imm3", lambda decoded: decoded.size == 2 and decoded.raw >> 9 == 0x0F)),
            ("ldrd loads Rt from the higher word and Rt2 from the lower",
             lambda: patch(cls, "load_doubleword", words_swapped),
             ("ldrd", lambda decoded: decoded.mnemonic.startswith("ldrd"))),
            ("vstr stores Dd's high word at the lower address",
             lambda: patch(cls, "vfp", stored_words_swapped),
             ("vstr", lambda decoded: decoded.mnemonic.startswith("vstr"))),
            ("the 16-bit flag-setting forms set the flags inside an IT block",
             lambda: patch(cls, "execute16", flags_in_it_block), None),
            ("vsub.f64 subtracts its operands the other way round",
             lambda: patch(cls, "float_arithmetic", subtraction_swapped), None),
            ("vadd/vsub.f64 do not raise IXC",
             lambda: patch(module, "vfp_exceptions", flag_dropped(module.FPSCR_IXC)), None),
            ("a shift by a register counts the low five bits of the count",
             lambda: patch(module, "shift_c", count_low_five_bits), None),
            ("pc reads as the instruction's address + 8 (A32's)",
             lambda: patch(cls, "read", pc_plus_eight), None),
            ("ITSTATE never returns to 0 at the end of the block",
             lambda: patch(module, "it_advance", block_never_ends), None),
            ("a modified immediate rotated one place too far",
             lambda: patch(module, "thumb_expand_immediate", rotation_off_by_one), None),
        ]


# ---- Whole runs ----

class Runs(EmulatorRuns):
    """llrint in Unicorn under the AAPCS VFP variant, against the model's paths."""

    def __init__(self, image, isa, models):
        super().__init__(image, isa, emulation(image))
        self.models = models
        if not vfp_keeps_flags(self.emulation):
            raise AssertionError("Unicorn does not keep FPSCR's IXC")
        # A hook at each VADD/VSUB.F64 the model met records its operands
        # as Unicorn has them, just before it runs.
        for address, decoded in isa.decoded.items():
            if decoded.mnemonic.startswith(("vadd", "vsub")):
                n, m = (int(decoded.insn.reg_name(op.reg)[1:]) for op in decoded.insn.operands[1:])
                kind = "add" if decoded.mnemonic.startswith("vadd") else "sub"
                self.emulation.uc.hook_add(UC_HOOK_CODE, self.at_operation,
                                           user_data=(kind, n, m), begin=address, end=address)

    def at_operation(self, uc, address, size, data):
        kind, n, m = data
        self.operations.append((kind, self.emulation.read(f"d{n}"),
                                self.emulation.read(f"d{m}")))

    def model_path(self, direction, x_bits):
        runs = self.models[direction]
        taken = [path for path in runs.exploration.paths
                 if runs.evaluate(path.condition, x_bits)]
        return runs, taken[0] if len(taken) == 1 else None

    def model_flags(self, runs, path, x_bits, caller_flags):
        """FPSCR's cumulative bits at the return on the model's path for x."""
        initial = runs.exploration.initial.registers["fpscr_flags"]
        term = z3.substitute(path.state.registers["fpscr_flags"],
                             (initial, z3.BitVecVal(caller_flags, 8)))
        return runs.evaluate(term, x_bits)

    def model_operations(self, runs, path, x_bits):
        return [(op.kind, *(runs.evaluate(a, x_bits) for a in op.operands))
                for op in path.operations]

    def run(self, rng, x_bits, direction):
        e = self.emulation
        entry = {f"r{k}": rng.getrandbits(32) for k in range(13)}
        entry["sp"] = e.stack_top
        entry["lr"] = e.landing | (rng.random() < 0.5)
        doubles = [rng.getrandbits(64) for _ in range(16)]
        doubles[0] = x_bits
        caller_flags = rng.getrandbits(8) & FPSCR_FLAG_BITS if rng.random() < 0.5 else 0
        control = rng.getrandbits(5) << 27 | RMODE[direction] << 22
        for name, value in entry.items():
            e.write(name, value)
        for k, value in enumerate(doubles):
            e.write(f"d{k}", value)
        e.write("fpscr", control | caller_flags)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in self.isa.flags})
        e.write("cpsr", with_itstate(e.read("cpsr"), 0))
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        self.operations = []
        e.uc.emu_start(self.function.address | 1, e.landing, count=100000)
        broken = []
        runs, path = self.model_path(direction, x_bits)
        if path is None:
            return None, [], ["not exactly one of the model's paths holds"]
        operations = self.model_operations(runs, path, x_bits)
        if operations != self.operations:
            broken.append(f"floating-point operations: Unicorn {operation_text(self.operations)}"
                          f"; model {operation_text(operations)}")
        kept = {**entry, **{f"d{k}": value for k, value in enumerate(doubles)}}
        callers_state = bool(e.read("cpsr") & THUMB) == bool(entry["lr"] & 1)
        broken += return_differences(e.read("pc"), e.landing, self.isa.callee_saved + ("sp",),
                                     kept, e.read, in_state=callers_state)
        fpscr = e.read("fpscr")
        if fpscr & ~FPSCR_FLAG_BITS != control:
            broken.append(f"FPSCR 0x{fpscr:08x} at the return: control 0x{control:08x} "
                          "at entry")
        documented = caller_flags | (FPSCR_IXC if in_range_fraction(x_bits) else 0)
        if fpscr & FPSCR_FLAG_BITS != documented:
            broken.append(f"FPSCR's cumulative bits 0x{fpscr & FPSCR_FLAG_BITS:02x} at the "
                          f"return, the caller's 0x{caller_flags:02x} and "
                          f"{'IXC' if documented != caller_flags else 'nothing'} expected")
        modelled = self.model_flags(runs, path, x_bits, caller_flags)
        if modelled != fpscr & FPSCR_FLAG_BITS:
            broken.append(f"FPSCR's cumulative bits: Unicorn 0x{fpscr & FPSCR_FLAG_BITS:02x}, "
                          f"the model {modelled}")
        return e.read("r1") << 32 | e.read("r0"), [], broken


def operation_text(operations):
    def operand(value):
        return "any NaN" if value is None else f"0x{value:016x}"
    return ", ".join(f"{kind}({operand(a)}, {operand(b)})" for kind, a, b in operations) or "none"


def run_mutations():
    """The wrong models the runs must catch: VADD and VSUB.F64 raising no IXC, on
    2.5, -2.5 and 1.5 (b + x is inexact for each, b = +-2^52: IXC at the return)."""
    return [("vadd/vsub.f64 do not raise IXC",
             lambda: patch(t32_model, "vfp_exceptions", flag_dropped(t32_model.FPSCR_IXC)),
             [0x4004000000000000, 0xC004000000000000, 0x3FF8000000000000])]


def run_modes(image, models):
    """(mode, runner, directions, hooked) for core.function_runs.run_all."""
    isa = models["to-nearest"].isa
    return [("FPSCR RMode", Runs(image, isa, models), list(contract.DIRECTIONS), False)]
