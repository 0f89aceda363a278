# SPDX-License-Identifier: MIT
"""t32.thumb1_model checked against Unicorn: one instruction at a time, and llrint whole.

Used by core/instruction_check.py (Target) and core/function_runs.py
(run_modes) for armel's Thumb code.  Unicorn runs it as the ARM926
(ARMv5TE, a32.engine: armel's baseline, whose Thumb is Thumb-1, so that a
Thumb-2 form the model admitted would stop it) in Thumb state, the start
address's bit 0.

Instruction check: every form the proof meets (mnemonic, width, operand
kinds, as t32.emulator names them) from random states: r0-r12 and N Z C V
random with the values that matter put in often (0, 1, all ones, the sign
bit and its neighbours, the immediates and their neighbours, equal or
nearly equal operands), shift counts 0, 1, 31, 32, 33, 63, 64 and 255 in a
count register; a load from a register base aimed at the file's bytes, a
store's base in the stack window.  Compared: r0-r12, sp, lr, N Z C V, the
next pc (in Thumb state) or the return address, and the stack window.  A
call (BL) is compared by where it goes: Unicorn's pc is the routine the
model called, its lr the model's next pc with bit 0 set (a return to Thumb
state), and the arguments r0:r1, r2:r3 the model passes; what the model
leaves unknown after the call is not compared.  Soft float: no form
depends on the rounding direction.

Whole runs: as a32.emulator's, hooked: at each support routine's entry
(an object's undefined __adddf3/__subdf3) the hook gives the IEEE result
in the run's direction (binary64_exact) in r0:r1 and random values in r2,
r3, r12 and the flags, in all four directions.  An object's BL reaches the
routine's slot still in Thumb state (the link would make it a BLX or a
stub), so the slot holds a Thumb `bx lr`.  The caller is ARM code or
Thumb code (lr's bit 0) half of the time each: the return must reach it
in its state, and r4-r11 and sp must be as at entry.
"""

import z3
from capstone import arm

from prover.a32.emulator import ARM_RANDOM, ArmRuns
from prover.a32.engine import EMULATOR, THUMB_BX_LR, thumb
from prover.core import elf_image
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation
from prover.core.function_runs import return_differences
from prover.core.instruction_check import (WINDOW_BELOW, EmulatorTarget, count_value,
                                           frame_of, interesting, near, patch, random_window,
                                           read_window, shown, state_text,
                                           successor_differences, window_difference,
                                           write_registers, write_window)
from prover.core.symbolic_machine import INTEGER_ROUTINES, IntegerCall, State
from prover.t32 import emulator as t32_emulator
from prover.t32 import model as t32
from prover.t32 import thumb1_model

CORE = tuple(f"r{k}" for k in range(13)) + ("sp", "lr")
THUMB = 1 << 5


def thumb_emulation(image, tables=EMULATOR):
    """The image on the ARM926 (or tables' core), an object's routine slots
    returning in Thumb state."""
    e = Emulation(image, tables)
    for address in image.externals:
        e.uc.mem_write(address, THUMB_BX_LR)
    return e


# ---- The instruction check ----

class Target(EmulatorTarget):
    """Forms, random states, Unicorn and the model for t32.thumb1_model."""

    form = t32_emulator.Target.form
    operand_kind = t32_emulator.Target.operand_kind

    access_sizes = (1, 4)  # the sizes of the file's readable pieces a load is aimed at
    calls_through = thumb1_model  # the module whose soft_float_call the model's BL calls

    def __init__(self, image, module):
        super().__init__(image, module, thumb_emulation(image, self.tables(image)),
                         self.access_sizes,
                         directions=("to-nearest",))

    def directions(self, decoded):
        return ["to-nearest"]

    # -- states --

    def random_state(self, rng, decoded, direction):
        insn = decoded.insn
        regs = {f"r{k}": rng.getrandbits(32) for k in range(13)}
        regs["lr"] = self.return_address(rng)
        immediates = [op.imm & 0xFFFFFFFF for op in insn.operands if op.type == arm.ARM_OP_IMM]
        candidates = interesting(32, immediates)
        for name in list(regs):
            if name != "lr" and rng.random() < 0.5:
                regs[name] = rng.choice(candidates)
        named = [insn.reg_name(op.reg) for op in insn.operands if op.type == arm.ARM_OP_REG]
        core = [n for n in (t32.ALIASES.get(n, n) for n in named) if n in regs and n != "lr"]
        if len(core) >= 2 and rng.random() < 0.3:
            regs[core[-1]] = near(rng, regs[core[-2]], 32)
        if decoded.mnemonic.startswith(("lsl", "lsr", "asr", "ror")) and len(core) >= 2 \
                and not immediates:
            regs[core[-1]] = count_value(rng, 32)
        state = {"regs": regs, "sp": -8 * rng.randrange(2, 9),
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "stack": random_window(rng)}
        # Loads and stores through a register: t32.emulator's places, which
        # take the 16-bit forms and, where the file has them, Thumb-2's.
        loaded = t32_emulator.Target.loaded_place(self, decoded, rng, state)
        if loaded is not None:
            t32_emulator.Target.aim_load(self, rng, state, *loaded)
        stored = t32_emulator.Target.stored_place(self, decoded)
        if stored is not None:
            t32_emulator.Target.aim_store(self, rng, state, *stored)
        popped = t32_emulator.popped_before_pc(decoded)
        if popped is not None:
            self.place_popped_pc(rng, popped, state)
        return state

    @staticmethod
    def tables(image):
        """The processor that runs the file's code: the ARM926."""
        return EMULATOR

    def return_address(self, rng):
        """An address of the landing page to return to, in ARM or Thumb state."""
        return self.emulation.landing + 4 * rng.randrange(256) + (rng.random() < 0.5)

    def place_popped_pc(self, rng, popped, state):
        """POP {..., pc} or POP.W: the last word popped, after popped others, is a
        return address of the landing page, to ARM or Thumb code."""
        last = state["sp"] + 4 * popped + WINDOW_BELOW
        address = self.return_address(rng)
        state["stack"][last:last + 4] = address.to_bytes(4, "little")

    def open_block(self, e, decoded):
        """The processor's IT state as the instruction's: Thumb-1 has no IT blocks."""

    def show(self, state):
        return state_text(self.emulation, state, "sp", digits=8)

    # -- running --

    def run_emulator(self, decoded, state):
        e = self.emulation
        write_registers(e, state, "sp")
        e.set_flags(state["flags"])
        self.open_block(e, decoded)
        write_window(e, state["stack"])
        e.uc.emu_start(decoded.address | 1, decoded.address + decoded.size, count=1)
        after = {name: e.read(name) for name in CORE}
        after["pc"] = e.read("pc") | thumb(e)
        after["flags"] = e.flags()
        after["stack"] = read_window(e)
        return after

    def model_state(self, machine, decoded, state):
        regs = self.model_registers(machine, state, "sp", 32)
        regs["itstate"] = z3.BitVecVal(decoded.itstate, 8)
        flags = {name: z3.BoolVal(value) for name, value in state["flags"].items()}
        return State(decoded.address, regs, flags, frame_of(state["stack"]))

    def differences(self, decoded, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(decoded, state,
                                                                         direction)
        if stopped:
            return stopped
        called = after.call_since(before) is not None
        if called:
            found = self.call_difference(before, after, emulated, evaluate)
        else:
            found = successor_differences(after, emulated["pc"], evaluate, thumb=True)
        for name in CORE:
            if called and not z3.eq(after.registers[name], before.registers[name]):
                continue  # what the routine returns or may change; lr: the return point
            value = evaluate(after.registers[name])
            if value != emulated[name]:
                found.append(f"{name}: Unicorn 0x{emulated[name]:x}, model "
                             f"{shown(value, after.registers[name])}")
        for name in self.module.FLAGS:
            if called:
                continue
            value = evaluate(after.flags[name])
            if value != emulated["flags"][name]:
                found.append(f"{name}: Unicorn {int(emulated['flags'][name])}, model "
                             f"{shown(value, after.flags[name])}")
        return found + window_difference(after.frame, emulated["stack"], called, evaluate)

    def call_difference(self, before, after, emulated, evaluate):
        found = []
        call = after.call_since(before)
        try:
            names = self.image.call_names(emulated["pc"] & ~1)
        except elf_image.ElfError as error:
            names = (str(error),)
        if call.name not in names:
            found.append(f"call: Unicorn goes to 0x{emulated['pc']:x} ({', '.join(names)}), "
                         f"the model calls {call.name}")
        if emulated["lr"] != after.pc | 1:
            found.append(f"return point: Unicorn's lr 0x{emulated['lr']:x}, the model "
                         f"continues at 0x{after.pc:x} in Thumb state")
        r = before.registers
        # A 64-bit shift takes its count in r2 alone.
        second = r["r2"] if isinstance(call, IntegerCall) else z3.Concat(r["r3"], r["r2"])
        passed = [evaluate(z3.Concat(r["r1"], r["r0"])), evaluate(second)]
        if [evaluate(a) for a in call.arguments] != passed:
            found.append(f"call arguments: the registers hold {[hex(v) for v in passed]}, "
                         f"the model passes {call.arguments}")
        return found

    # -- wrong models, for --self-test --

    def mutations(self):
        def flags_kept(original):
            def execute16(self_, machine, state, insn, raw, in_it):
                # The shift-by-immediate and ADD/SUB groups as if in an IT block.
                return original(self_, machine, state, insn, raw, in_it or raw >> 13 == 0)
            return execute16

        def borrow_for_carry(original):
            def add_with_carry(a, b, carry_in):
                result, carry, overflow = original(a, b, carry_in)
                return result, z3.Not(carry), overflow
            return add_with_carry

        def count_low_five_bits(original):
            def shift_c(kind, value, amount, carry):
                return original(kind, value, amount if isinstance(amount, int) else amount & 31,
                                carry)
            return shift_c

        def pc_plus_eight(original):
            def read(self_, state, insn, number):
                if number == 15:
                    return self_.pc_value(insn, insn.address + 8)
                return original(self_, state, insn, number)
            return read

        def sp_offset_in_bytes(original):
            def load_store16(self_, machine, state, insn, raw):
                if raw >> 12 == 0x9:  # imm8 taken as bytes: the word's index scaled by 1
                    raw = raw & ~0xFF | (raw & 0xFF) >> 2
                return original(self_, machine, state, insn, raw)
            return load_store16

        def byte_as_word(original):
            def byte_load_store16(self_, machine, state, insn, raw):
                if raw >> 11 == 0x0E:  # STRB Rt, [Rn, #imm5] storing all of Rt
                    address = state.registers[t32.NAMES[raw >> 3 & 7]] + (raw >> 6 & 0x1F)
                    machine.store(state, address, state.registers[t32.NAMES[raw & 7]], 1,
                                  self_.where(insn))
                    return self_.next(state, insn)
                return original(self_, machine, state, insn, raw)
            return byte_load_store16

        def index_scaled(original):
            def byte_load_indexed16(self_, machine, state, insn, raw):
                # LDRB Rt, [Rn, Rm] with Rm counted in words, not bytes.
                r = state.registers
                index = t32.NAMES[raw >> 6 & 7]
                saved = r[index]
                r[index] = saved << 2
                try:
                    return original(self_, machine, state, insn, raw)
                finally:
                    if index != t32.NAMES[raw & 7]:
                        r[index] = saved
            return byte_load_indexed16

        def pc_unaligned(original):
            def address_of16(self_, state, insn, raw):
                # ADR from pc + 4 itself, not Align(pc + 4, 4).
                self_.named(insn, "adr")
                state.registers[t32.NAMES[raw >> 8 & 7]] = self_.pc_value(
                    insn, insn.address + 4 + (raw & 0xFF) * 4)
                return self_.next(state, insn)
            return address_of16

        def enters(decoded):
            """A BL of a function of the file itself (not a support routine)."""
            if decoded.size != 4 or decoded.mnemonic != "bl":
                return False
            try:
                callee = self.image.call_target(decoded.insn.operands[0].imm & 0xFFFFFFFF,
                                                site=decoded.address)
            except elf_image.ElfError:
                return False
            # Not a routine: neither a soft-float one nor another that the
            # link brings (libgcc's 64-bit shifts), which are called.
            return callee.local and not self.machine.is_routine(callee)

        def arguments_swapped(original):
            def soft_float_call(machine, state, callee, where):
                r = state.registers
                r["r0"], r["r1"], r["r2"], r["r3"] = r["r2"], r["r3"], r["r0"], r["r1"]
                return original(machine, state, callee, where)
            return soft_float_call

        def count_from_r3(original):
            def soft_float_call(machine, state, callee, where):
                if any(name in INTEGER_ROUTINES for name in callee.names):
                    state.registers["r2"] = state.registers["r3"]
                return original(machine, state, callee, where)
            return soft_float_call

        def shifts(decoded):
            """A BL of one of libgcc's 64-bit shifts."""
            if decoded.size != 4 or decoded.mnemonic != "bl":
                return False
            try:
                callee = self.image.call_target(decoded.insn.operands[0].imm & 0xFFFFFFFF,
                                                site=decoded.address)
            except elf_image.ElfError:
                return False
            return any(name in INTEGER_ROUTINES for name in callee.names)

        return [
            ("LSLS/LSRS/ASRS/MOVS and ADDS/SUBS of a 16-bit form leave the flags",
             lambda: patch(t32.ArmT32, "execute16", flags_kept), None),
            ("the carry of an addition or subtraction inverted (a borrow, as x86's CF)",
             lambda: patch(t32, "add_with_carry", borrow_for_carry), None),
            ("a shift by a register counts the low five bits of the count",
             lambda: patch(t32, "shift_c", count_low_five_bits), None),
            ("pc reads as the instruction's address + 8 (A32's)",
             lambda: patch(t32.ArmT32, "read", pc_plus_eight), None),
            ("LDR/STR [sp, #imm8 * 4] offsets sp by a quarter of it",
             lambda: patch(t32.ArmT32, "load_store16", sp_offset_in_bytes),
             ("LDR/STR [sp, #imm8 * 4]",
              lambda decoded: decoded.size == 2 and decoded.raw >> 12 == 0x9)),
            ("a call passes its doubles the other way round (r2:r3 first)",
             lambda: patch(self.calls_through, "soft_float_call", arguments_swapped), None),
            ("a 64-bit shift takes its count from r3",
             lambda: patch(self.calls_through, "soft_float_call", count_from_r3),
             ("a call of a 64-bit shift", shifts)),
            ("a 16-bit STRB stores the whole register",
             lambda: patch(t32.ArmT32, "byte_load_store16", byte_as_word),
             ("STRB Rt, [Rn, #imm5]",
              lambda decoded: decoded.size == 2 and decoded.raw >> 11 == 0x0E)),
            ("LDRB Rt, [Rn, Rm] scales the index by four (a word table's)",
             lambda: patch(t32.ArmT32, "byte_load_indexed16", index_scaled),
             ("LDRB Rt, [Rn, Rm]", lambda decoded: decoded.size == 2
              and decoded.raw >> 9 == 0x2E)),
            ("ADR adds to pc + 4 itself, not to it aligned down to a word",
             lambda: patch(t32.ArmT32, "address_of16", pc_unaligned),
             ("ADR Rd, #imm8 * 4", lambda decoded: decoded.size == 2
              and decoded.raw >> 11 == 0x14)),
            ("a BL of the file's own function leaves lr without the Thumb bit",
             lambda: patch(thumb1_model.ArmThumb1, "branch_with_link",
                           t32_emulator.link_without_thumb_bit),
             ("a BL of a function of the file", enters)),
        ]


# ---- Whole runs ----

class Runs(ArmRuns):
    """llrint in Unicorn in Thumb state under the soft-float AAPCS."""

    arm_callers = True  # a caller may be ARM code (lr's bit 0 clear)
    runs_thumb_routines = True
    tables = staticmethod(Target.tables)

    def __init__(self, image, isa, hooked=True):
        super().__init__(image, isa, hooked=hooked, tables=self.tables(image))
        for address in image.externals:
            self.emulation.uc.mem_write(address, THUMB_BX_LR)

    @staticmethod
    def entry_state(rng, x_bits):
        """The registers at the call: x in r0:r1, the others random."""
        entry = {name: rng.getrandbits(32) for name in ARM_RANDOM}
        entry["r0"], entry["r1"] = x_bits & 0xFFFFFFFF, x_bits >> 32
        return entry

    def run(self, rng, x_bits, direction):
        """(result, calls, broken convention lines) of one call of llrint."""
        e, self.rng, self.direction = self.emulation, rng, direction
        self.calls, self.last = [], None
        entry = self.entry_state(rng, x_bits)
        entry["sp"] = e.stack_top
        thumb_caller = not self.arm_callers or rng.random() < 0.5
        entry["lr"] = e.landing | thumb_caller
        for name, value in entry.items():
            e.write(name, value)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in self.isa.flags})
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        e.uc.emu_start(self.function.address | 1, e.landing, count=100000)
        broken = return_differences(e.read("pc"), e.landing,
                                    self.isa.callee_saved + (self.isa.stack_pointer,), entry,
                                    e.read, in_state=thumb(e) == thumb_caller)
        return e.read("r1") << 32 | e.read("r0"), self.calls, broken


def run_modes(image, models):
    """(mode, runner, directions, hooked) for core.function_runs.run_all."""
    isa = models["to-nearest"].isa
    return [("support routines hooked", Runs(image, isa), list(contract.DIRECTIONS), True)]

