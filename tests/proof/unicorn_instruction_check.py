#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The instruction models checked against Unicorn, one instruction form at a time.

    unicorn_instruction_check.py PATH [--member NAME] [--debug-file FILE]
                                 [--states N] [--seed S] [--self-test]

PATH, --member and --debug-file name the file as prove_machine_code.py takes
it.  The instructions checked are those the proofs meet: symbolic_machine
explores llrint in the file with the model of its machine
(prove_machine_code.model_for), and on armel, when the file holds its own
__adddf3 and __subdf3, prove_support_routines explores those on llrint's
arguments (routine_instructions).  Every instruction a model decoded on the
way is grouped by its form: mnemonic, condition, S bit (flag setting),
and the kind of each operand (immediate, register, register shifted by an
immediate or by a register with the shift's type, memory operand with its
addressing mode, register list).  Each form is run from --states random
states, spread over the form's instructions, with each instruction's own
bytes at its own address, in Unicorn (unicorn_image: the file's loaded
sections at the addresses the model reads) and in the model (its step() on
a symbolic_machine.State of Z3 constants); then every register, every flag,
the next pc or return address and the stack bytes must agree.

The states are random registers and flags, with the operand values that
matter put in often: 0, 1, all ones, the sign bit and its neighbours, the
instruction's immediate and its negation and their neighbours, the other
operand (so that a comparison meets equality, a carry or a borrow), and in
a shift's count register (ARM: the count byte's register; x86-64: cl) the
counts 0, 1, 31, 32, 33, 63, 64 and 255 under random upper bits.  The
stack pointer is "sp0 + offset" in the model, as its frame requires, and
sp0 is Unicorn's stack address: every term is evaluated with sp0 replaced
by that address.  Memory forms: a literal or table load reads the file's
bytes, at a random aligned address of a read-only region the model may
read, with the base and index chosen to reach it (an index sometimes large,
so that the address wraps); the stack window around sp0 holds the same
random bytes in both, a popped pc or a returned-to word points at
Unicorn's landing page (ARM: sometimes with bit 0 set, a Thumb return).  A
`bl` is compared by where it goes: Unicorn's pc is the routine that the
model says it called, Unicorn's lr the model's next pc; what the model
leaves unknown after the call (the routine's clobbers) is not compared.  A
conditionally executed instruction is compared on the one successor whose
condition holds.

ARM is compared on every register and N Z C V.  armhf's Thumb-2 with VFP
(arm_t32_model) has its Target in arm_t32_unicorn (TARGET_MODULES), which
also compares d0-d15, FPSCR and the IT state.  x86-64 is compared on the
general and XMM registers, MXCSR's control bits, the x87 control word and
CF ZF SF OF where the model defines them; not on MXCSR's exception flags
(Unicorn 2.0.1 leaves them clear after an inexact addsd:
x86_64_native_check compares them, and the flags, against this machine's
own processor).  addsd and subsd run each state in all four rounding
directions, MXCSR's rounding field set for each; a NaN result of the model
is any NaN, so there Unicorn's value must be one.  arm64 (a64_unicorn.Target)
is compared on every register, both halves of the vector registers, N Z C
V, FPCR and FPSR (whose flags Unicorn keeps), FADD and FSUB in all four
FPCR rounding modes.

RISC-V (riscv64_unicorn.Target) is compared on every integer and
floating-point register, frm and fflags (Unicorn keeps them); fadd.d and
fsub.d run each state in all four directions, frm set for each.

IA-32 (x87 and SSE2, ia32_unicorn.Target) as x86-64, with the x87 stack,
its control word, TOP and tag word compared too, and neither unit's
exception flags (ia32_native_check compares those against this processor).

s390x (s390x_unicorn.Target) is compared on every general and
floating-point register, the cc, FPC's control bits and its flags (Unicorn
keeps them), the next pc and the stack bytes; adb and sdb run in all four
BFP rounding modes.

--self-test checks that the check can fail: it runs the check once as it
is, which must pass, then once with each of a few wrong models (a
deliberate fault monkeypatched into the model, one at a time), each of
which must be caught.  A fault that only one kind of instruction can show
(the carry out of the shifter, which only a flag-setting logical
instruction puts in C) is tried only where the proofs meet such an
instruction: in the shared object's support routines, not in llrint.

Exit status 0 when every form agrees (or, with --self-test, when the model
agrees and every fault is caught); 1 with a line naming the form, the
instruction and the state otherwise; 2 when the model cannot run on the
file (NotModelled, an ElfError).
"""

import argparse
import importlib
import pathlib
import random
import sys

import capstone
import z3
from capstone import arm, x86_const
from unicorn import UcError

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import elf_image  # noqa: E402
import llrint_contract as contract  # noqa: E402
import prove_machine_code  # noqa: E402
import prove_support_routines  # noqa: E402
from symbolic_machine import Machine, NotModelled, State  # noqa: E402
from proof_cache import Cache  # noqa: E402
from term_values import Substitution  # noqa: E402
from unicorn_image import Emulation  # noqa: E402

FUNCTION = "llrint"
SHIFT_COUNTS = (0, 1, 31, 32, 33, 63, 64, 255)

# The stack bytes compared, around sp0: room below for a push of many
# registers, and the caller's words just above.
WINDOW_BELOW = 128
WINDOW_ABOVE = 64


# The frame's bytes as Z3 constants, made once: a state seeds a few hundred
# of them, and most come back unchanged.
BYTE_TERMS = tuple(z3.BitVecVal(b, 8) for b in range(256))
BYTE_OF_TERM = {id(term): b for b, term in enumerate(BYTE_TERMS)}


def frame_of(stack):
    """The model's frame (offsets from sp0) holding the stack window's bytes."""
    return {k - WINDOW_BELOW: BYTE_TERMS[byte] for k, byte in enumerate(stack)}


def interesting(bits, immediates=()):
    """Values that decide carries, borrows, signs and equalities."""
    mask = (1 << bits) - 1
    top = 1 << (bits - 1)
    values = [0, 1, 2, mask, mask - 1, top, top - 1, top + 1]
    for imm in immediates:
        for delta in (-1, 0, 1):
            values += [(imm + delta) & mask, (-imm + delta) & mask]
        values.append(~imm & mask)
    return values


def near(rng, value, bits):
    """value, or one of its neighbours."""
    return (value + rng.choice((0, 0, 1, -1))) & ((1 << bits) - 1)


def count_byte(rng):
    """A shift count: mostly one at a rule's edge, sometimes any byte."""
    return rng.choice(SHIFT_COUNTS) if rng.random() < 0.75 else rng.getrandbits(8)


def count_value(rng, bits):
    """A shift count in the low byte, random bits above it half of the time."""
    high = rng.getrandbits(bits - 8) << 8 if rng.random() < 0.5 else 0
    return high | count_byte(rng)


class Evaluator:
    """Terms of the model's state as Python values, sp0 replaced by Unicorn's stack."""

    def __init__(self, machine, stack_top):
        self.machine = machine
        self.substitution = (machine.sp0, z3.BitVecVal(stack_top, machine.sp0.size()))
        self.substituted = Substitution([self.substitution])

    def __call__(self, term):
        """The int or bool the term is, or None when it is not a constant."""
        if isinstance(term, bool):
            return term
        byte = BYTE_OF_TERM.get(id(term))
        if byte is not None:
            return byte  # a frame byte as it was seeded
        # Most terms are constants already: no substitution needed.
        value = term if z3.is_bv_value(term) else self.substituted(term)
        if z3.is_bv_value(value):
            return value.as_long()
        if z3.is_true(value):
            return True
        if z3.is_false(value):
            return False
        return None

    def allowed(self, term, value, facts):
        """The model's term can be value, under facts (that a NaN result is a NaN)."""
        solver = z3.Solver()
        solver.add(facts)
        solver.add(z3.substitute(term, self.substitution) == value)
        return solver.check() == z3.sat


def shown(value, term=None):
    """A value for a difference's line: registers in hex, flags as 0 or 1."""
    if value is None:
        return str(z3.simplify(term))
    if isinstance(value, bool):
        return str(int(value))
    return f"0x{value:x}"


def chosen_successor(successors, before, evaluate):
    """The one successor whose added path condition holds for the concrete state."""
    holding = []
    for successor in successors:
        added = successor.path[len(before):]
        values = [evaluate(condition) for condition in added]
        if None in values:
            raise AssertionError("a path condition that is not decided by a concrete state: "
                                 f"{added}")
        if all(values):
            holding.append(successor)
    if len(holding) != 1:
        raise AssertionError(f"{len(holding)} of {len(successors)} successors hold")
    return holding[0]


def both_steps(target, machine, insn, state, evaluate):
    """The instruction run from one state by Unicorn and by the model:
    (stopped, before, emulated, after, facts), stopped a non-empty list when
    either of them stops, facts what the model's step assumed."""
    before = target.model_state(machine, insn, state)
    try:
        emulated = target.run_unicorn(insn, state)
    except UcError as error:
        return [f"Unicorn stops: {error}"], before, None, None, []
    assumed = len(machine.assumptions)
    try:
        successors = machine.isa.step(machine, before.copy())
        after = chosen_successor(successors, before.path, evaluate)
    except (NotModelled, AssertionError) as error:
        return [f"the model: {error}"], before, emulated, None, []
    finally:
        # What this step assumed (a NaN result is a NaN) holds for this state
        # only: the machine's list would grow with every state.
        facts = machine.assumptions[assumed:]
        del machine.assumptions[assumed:]
    return [], before, emulated, after, facts


def readable_addresses(machine, size):
    """Addresses aligned to size whose size bytes the model reads from the file."""
    found = set()
    for _, start, length in machine.places():
        first = (start + size - 1) // size * size
        for address in range(first, start + length - size + 1, size):
            if machine.image.read_only(address, size) is not None:
                found.add(address)
    return sorted(found)


def window_difference(model_frame, emulated, called, evaluate):
    """The stack bytes: the model's frame against Unicorn's memory."""
    found = []
    for k, byte in enumerate(emulated):
        offset = k - WINDOW_BELOW
        term = model_frame.get(offset)
        if term is None:
            if not called:
                found.append(f"stack byte at sp0{offset:+d}: the model lost it, "
                             f"Unicorn 0x{byte:02x}")
            continue
        value = BYTE_OF_TERM.get(id(term))
        if value is None:
            value = evaluate(term)
        if value != byte:
            found.append(f"stack byte at sp0{offset:+d}: Unicorn 0x{byte:02x}, model {term}")
    return found


# ---- ARM (A32) ----

class ArmTarget:
    """Forms, random states, Unicorn and the model for arm_a32_model."""

    COND = ("eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt",
            "le", "al", "nv")

    def __init__(self, image, module):
        self.arm, self.module = arm, module
        self.image = image
        self.emulation = Emulation(image)
        self.machines = {"to-nearest": Machine(image, module.Model(), FUNCTION, z3.RNE(), base=0)}
        self.machine = self.machines["to-nearest"]
        self.evaluate = Evaluator(self.machine, self.emulation.stack_top)
        self.registers = tuple(self.machine.isa.registers)
        self.readable = {size: readable_addresses(self.machine, size) for size in (4, 8)}
        self.memory_ids = {arm.ARM_INS_LDR, arm.ARM_INS_STR, arm.ARM_INS_LDRD,
                           arm.ARM_INS_STRD}
        self.multiple_ids = {arm.ARM_INS_PUSH, arm.ARM_INS_POP, arm.ARM_INS_LDM,
                             arm.ARM_INS_STM, arm.ARM_INS_STMDB, arm.ARM_INS_LDMDB,
                             arm.ARM_INS_STMIB, arm.ARM_INS_LDMIB, arm.ARM_INS_STMDA,
                             arm.ARM_INS_LDMDA}

    def name_of(self, insn, reg):
        name = insn.reg_name(reg)
        return self.module.ALIASES.get(name, name)

    @staticmethod
    def raw(insn):
        return int.from_bytes(insn.bytes, "little")

    def is_multiple(self, insn):
        # capstone also calls `str rX, [sp, #-4]!` a push: a word store.
        return insn.id in self.multiple_ids and (self.raw(insn) >> 26) & 3 == 2

    def directions(self, insn):
        """Soft-float code: no instruction depends on the rounding direction."""
        return ["to-nearest"]

    def is_data_processing(self, insn):
        return (insn.id in self.module.DATA_PROCESSING or insn.id in self.module.SHIFT_ALIASES)

    # -- forms --

    def form(self, insn):
        raw = self.raw(insn)
        parts = [insn.insn_name(), self.COND[raw >> 28]]
        if self.is_data_processing(insn):
            parts.append("S" if raw >> 20 & 1 else "-")
        operands = []
        if self.is_multiple(insn):
            listed = [self.module.NAMES[k] for k in range(16) if raw >> k & 1]
            base = self.module.NAMES[raw >> 16 & 0xF]
            mode = {(0, 1): "ia", (1, 1): "ib", (0, 0): "da", (1, 0): "db"}[
                (raw >> 24 & 1, raw >> 23 & 1)]
            operands.append(f"{'sp' if base == 'sp' else 'reg'}{'!' if raw >> 21 & 1 else ''} "
                            f"{mode} {{list{', pc' if 'pc' in listed else ''}}}")
        else:
            for op in insn.operands:
                operands.append(self.operand_kind(insn, op, raw))
        return " ".join(parts) + " " + ", ".join(operands)

    def register_kind(self, insn, reg):
        name = self.name_of(insn, reg)
        return name if name in ("pc", "sp", "lr") else "reg"

    def operand_kind(self, insn, op, raw):
        arm = self.arm
        if op.type == arm.ARM_OP_IMM:
            return "imm"
        if op.type == arm.ARM_OP_REG:
            text = self.register_kind(insn, op.reg)
            if op.shift.type in self.module.IMMEDIATE_SHIFTS:
                text += f" {self.module.IMMEDIATE_SHIFTS[op.shift.type]} #imm"
            elif op.shift.type in self.module.REGISTER_SHIFTS:
                text += f" {self.module.REGISTER_SHIFTS[op.shift.type]} reg"
            return text
        if op.type == arm.ARM_OP_MEM:
            p, u, w = raw >> 24 & 1, raw >> 23 & 1, raw >> 21 & 1
            base = self.register_kind(insn, op.mem.base)
            offset = ("-" if not u else "") + ("reg" if op.mem.index else "#imm")
            if p:
                return f"[{base}, {offset}]{'!' if w else ''}"
            return f"[{base}], {offset}"
        return "?"

    # -- states --

    def operand_roles(self, insn):
        """(registers read as values, registers read as shift counts, immediates)."""
        arm = self.arm
        values, counts, immediates = [], [], []
        for op in insn.operands:
            if op.type == arm.ARM_OP_REG:
                values.append(self.name_of(insn, op.reg))
                if op.shift.type in self.module.REGISTER_SHIFTS:
                    counts.append(self.name_of(insn, op.shift.value))
            elif op.type == arm.ARM_OP_IMM:
                immediates.append(op.imm & 0xFFFFFFFF)
        if insn.id in self.module.SHIFT_ALIASES and len(values) == 3:
            counts.append(values.pop())  # lsl rd, rm, rs: rs is the count
        return values, counts, immediates

    def random_state(self, rng, insn, direction):
        regs = {name: rng.getrandbits(32) for name in self.registers if name != "sp"}
        # lr is where a return goes: the landing page, sometimes a Thumb caller.
        regs["lr"] = self.landing_address(rng)
        state = {"regs": regs, "sp": -8 * rng.randrange(2, 9),
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.machine.isa.flags},
                 "stack": bytearray(rng.getrandbits(8) for _ in range(WINDOW_BELOW
                                                                      + WINDOW_ABOVE))}
        values, counts, immediates = self.operand_roles(insn)
        candidates = interesting(32, immediates)
        for name in values:
            # lr stays an address of the landing page: bx lr goes there.
            if name in regs and name != "lr" and rng.random() < 0.6:
                regs[name] = rng.choice(candidates)
        self.relate(rng, insn, regs, values)
        for name in counts:
            if name in regs:
                regs[name] = count_value(rng, 32)
        if insn.id in self.memory_ids:
            self.aim_load(rng, insn, state)
        if self.is_multiple(insn):
            self.place_popped_pc(rng, insn, state)
        return state

    def landing_address(self, rng):
        return self.emulation.landing + 4 * rng.randrange(256) + (rng.random() < 0.25)

    def relate(self, rng, insn, regs, values):
        """Sometimes the second operand equals the first, after its shift, or nearly."""
        operands = [op for op in insn.operands if op.type == self.arm.ARM_OP_REG]
        readable = [(name, op) for name, op in zip(values, operands)
                    if name in regs and name != "lr"]
        if len(readable) < 2 or rng.random() < 0.7:
            return
        (first, _), (second, op) = readable[-2], readable[-1]
        value = regs[first]
        kind = self.module.IMMEDIATE_SHIFTS.get(op.shift.type)
        amount = op.shift.value
        # The inverse of the operand's shift, the bits it drops random.
        if kind == "lsl":
            value = value >> amount | rng.getrandbits(amount) << (32 - amount)
        elif kind in ("lsr", "asr") and amount < 32:
            value = (value << amount | rng.getrandbits(amount)) & 0xFFFFFFFF
        regs[second] = near(rng, value, 32)

    def aim_load(self, rng, insn, state):
        """A load from a register base: base and index aimed at the file's bytes."""
        raw, regs = self.raw(insn), state["regs"]
        memory = [op for op in insn.operands if op.type == self.arm.ARM_OP_MEM][0]
        base = self.name_of(insn, memory.mem.base)
        store = insn.id in (self.arm.ARM_INS_STR, self.arm.ARM_INS_STRD)
        if base in ("pc", "sp") or store:
            if base not in ("pc", "sp"):
                state.setdefault("stack_relative", {})[base] = state["sp"]
            return
        double = insn.id in (self.arm.ARM_INS_LDRD, self.arm.ARM_INS_STRD)
        target = rng.choice(self.readable[8 if double else 4])
        if memory.mem.index:
            index = self.name_of(insn, memory.mem.index)
            offset = rng.choice((0, 8, 4, rng.getrandbits(32), rng.getrandbits(5) << 3))
            # A scaled index (LSL #n) reaches its target too; other shifts of
            # an index are not met, and an index of 0 stays 0 under them but RRX.
            if memory.shift.type == self.arm.ARM_SFT_LSL:
                regs[index] = offset >> memory.shift.value
                offset = regs[index] << memory.shift.value & 0xFFFFFFFF
            elif memory.shift.type == self.arm.ARM_SFT_INVALID:
                regs[index] = offset
            else:
                regs[index] = offset = 0
        elif double:
            offset = (raw >> 8 & 0xF) << 4 | raw & 0xF
        else:
            offset = raw & 0xFFF
        p, u = raw >> 24 & 1, raw >> 23 & 1
        if not p:
            offset = 0  # post-indexed: the access is at the base
        regs[base] = (target - offset if u else target + offset) & 0xFFFFFFFF

    def place_popped_pc(self, rng, insn, state):
        raw = self.raw(insn)
        if not raw >> 15 & 1 or not raw >> 20 & 1:
            return
        count = bin(raw & 0xFFFF).count("1")
        p, u = raw >> 24 & 1, raw >> 23 & 1
        # pc is the highest register: the last word of the block.
        last = {(0, 1): 4 * (count - 1), (1, 1): 4 * count, (0, 0): 0, (1, 0): -4}[(p, u)]
        base = self.module.NAMES[raw >> 16 & 0xF]
        if base != "sp":
            state.setdefault("stack_relative", {})[base] = state["sp"]
        offset = state["sp"] + last + WINDOW_BELOW
        state["stack"][offset:offset + 4] = self.landing_address(rng).to_bytes(4, "little")

    def show(self, state):
        regs = " ".join(f"{name}=0x{value:08x}" for name, value in state["regs"].items())
        relative = " ".join(f"{name}=sp0{offset:+d}"
                            for name, offset in state.get("stack_relative", {}).items())
        flags = " ".join(f"{name}={int(value)}" for name, value in state["flags"].items())
        return (f"{regs} sp=sp0{state['sp']:+d} {relative} {flags} "
                f"(sp0=0x{self.emulation.stack_top:x}); stack from sp0-{WINDOW_BELOW}: "
                f"{bytes(state['stack']).hex()}").replace("  ", " ")

    # -- running --

    def run_unicorn(self, insn, state):
        e = self.emulation
        top = e.stack_top
        for name, value in state["regs"].items():
            e.write(name, value)
        for name, offset in state.get("stack_relative", {}).items():
            e.write(name, top + offset)
        e.write("sp", top + state["sp"])
        e.set_flags(state["flags"])
        e.uc.mem_write(top - WINDOW_BELOW, bytes(state["stack"]))
        e.uc.emu_start(insn.address, insn.address + 4, count=1)
        after = {name: e.read(name) for name in self.registers}
        after["pc"] = e.read("pc") | e.thumb()
        after["flags"] = e.flags()
        after["stack"] = bytes(e.uc.mem_read(top - WINDOW_BELOW, WINDOW_BELOW + WINDOW_ABOVE))
        return after

    def model_state(self, machine, insn, state):
        regs = {name: z3.BitVecVal(value, 32) for name, value in state["regs"].items()}
        for name, offset in state.get("stack_relative", {}).items():
            regs[name] = z3.simplify(machine.sp0 + offset)
        regs["sp"] = z3.simplify(machine.sp0 + state["sp"])
        flags = {name: z3.BoolVal(value) for name, value in state["flags"].items()}
        frame = frame_of(state["stack"])
        return State(insn.address, regs, flags, frame)

    def differences(self, insn, state, direction):
        machine, evaluate = self.machines[direction], self.evaluate
        stopped, before, emulated, after, _ = both_steps(self, machine, insn, state, evaluate)
        if stopped:
            return stopped
        called = len(after.calls) > len(before.calls)
        found = []
        if after.returned_to is not None:
            value = evaluate(after.returned_to)
            if value != emulated["pc"]:
                found.append(f"returns to: Unicorn 0x{emulated['pc']:x} (bit 0: Thumb), "
                             f"model {after.returned_to}")
        elif called:
            found += self.call_difference(insn, before, after, emulated)
        elif after.pc != emulated["pc"]:
            found.append(f"next pc: Unicorn 0x{emulated['pc']:x}, model 0x{after.pc:x}")
        for name in self.registers:
            if called and not z3.eq(after.registers[name], before.registers[name]):
                continue  # what the routine returns or may change; lr: the return point
            found += self.value_difference(name, after.registers[name], emulated[name])
        for name in self.machine.isa.flags:
            if called and not z3.eq(after.flags[name], before.flags[name]):
                continue
            found += self.value_difference(name, after.flags[name], emulated["flags"][name])
        found += window_difference(after.frame, emulated["stack"], called, evaluate)
        return found

    def value_difference(self, name, term, emulated):
        value = self.evaluate(term)
        if value is None:
            return [f"{name}: the model leaves it unknown ({term})"]
        if value != emulated:
            return [f"{name}: Unicorn {shown(emulated)}, model {shown(value, term)}"]
        return []

    def call_difference(self, insn, before, after, emulated):
        found = []
        call = after.calls[-1]
        try:
            names = self.image.call_names(emulated["pc"])
        except elf_image.ElfError as error:
            names = (str(error),)
        if call.name not in names:
            found.append(f"call: Unicorn goes to 0x{emulated['pc']:x} ({', '.join(names)}), "
                         f"the model calls {call.name}")
        if emulated["lr"] != after.pc:
            found.append(f"return point: Unicorn's lr 0x{emulated['lr']:x}, the model "
                         f"continues at 0x{after.pc:x}")
        r = before.registers
        passed = [self.evaluate(z3.Concat(r["r1"], r["r0"])),
                  self.evaluate(z3.Concat(r["r3"], r["r2"]))]
        if [self.evaluate(a) for a in call.arguments] != passed:
            found.append(f"call arguments: the registers hold {[hex(v) for v in passed]}, "
                         f"the model passes {call.arguments}")
        return found

    # -- wrong models, for --self-test --

    def mutations(self):
        """(what, apply, needs) of a few faults.

        apply() patches the model and returns the undo; needs is None, or
        (what, predicate) of the instructions that can show the fault.
        """
        arm, module = self.arm, self.module
        cls = module.Model

        def count_low_five_bits(original):
            def shift_register(self_, insn, kind, value, count_register, carry):
                return original(self_, insn, kind, value, count_register & 31, carry)
            return shift_register

        def ge_without_v(original):
            def condition(self_, state, insn):
                if insn.cc == arm.ARM_CC_GE:
                    return z3.Not(state.flags["n"])
                return original(self_, state, insn)
            return condition

        def borrow_for_carry(original):
            def add_with_carry(a, b, carry_in):
                result, carry, overflow = original(a, b, carry_in)
                return result, z3.Not(carry), overflow
            return add_with_carry

        def shifter_carry_ignored(original):
            def operand2(self_, state, insn, raw, operands):
                value, _ = original(self_, state, insn, raw, operands)
                return value, state.flags["c"]
            return operand2

        def pc_plus_four(original):
            def read(self_, state, insn, name):
                if name == "pc":
                    return z3.BitVecVal(insn.address + 4, 32)
                return original(self_, state, insn, name)
            return read

        return [
            ("a shift by a register counts the low five bits of the count (x86's masking), "
             "so LSL/LSR by 32 to 63 shift by 0 to 31", lambda: patch(cls, "shift_register",
                                                                 count_low_five_bits), None),
            ("GE read as N clear, without V", lambda: patch(cls, "condition", ge_without_v),
             None),
            ("the carry of an addition or subtraction inverted (a borrow, as x86's CF)",
             lambda: patch(module, "add_with_carry", borrow_for_carry), None),
            ("the carry out of a shifted operand or a rotated immediate ignored: a "
             "flag-setting logical instruction keeps C",
             lambda: patch(cls, "operand2", shifter_carry_ignored),
             ("a flag-setting logical instruction (its C from the shifter)",
              self.sets_carry_from_shifter)),
            ("pc read as the instruction's address plus 4 (Thumb's offset)",
             lambda: patch(cls, "read", pc_plus_four), None),
        ]

    def sets_carry_from_shifter(self, insn):
        """A logical data-processing instruction with the S bit: C comes from the shifter."""
        raw = self.raw(insn)
        logical = (0x0, 0x1, 0x8, 0x9, 0xC, 0xD, 0xE, 0xF)
        return (self.is_data_processing(insn) and raw >> 26 & 3 == 0 and raw >> 20 & 1
                and raw >> 21 & 0xF in logical)


# ---- x86-64 ----

class X86Target:
    """Forms, random states, Unicorn and the model for x86_64_model."""

    def __init__(self, image, module):
        self.X, self.module, self.image = x86_const, module, image
        self.emulation = Emulation(image)
        # One machine per direction: addsd/subsd take the machine's direction,
        # and MXCSR's rounding field must say the same.
        self.machines = {direction: Machine(image, module.Model(), FUNCTION, rounding, base=0)
                         for direction, rounding in contract.DIRECTIONS.items()}
        self.machine = self.machines["to-nearest"]
        self.general = module.GENERAL_REGISTERS
        self.readable = {8: readable_addresses(self.machine, 8)}
        self.float_ids = {x86_const.X86_INS_ADDSD, x86_const.X86_INS_SUBSD}

    def form(self, insn):
        return self.module.form_of(insn)

    def directions(self, insn):
        """addsd/subsd in all four directions; everything else in one."""
        if insn.id in self.float_ids:
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def random_double(self, rng):
        choice = rng.randrange(5)
        if choice == 0:
            return rng.choice(INTERESTING_DOUBLES)
        if choice == 1:  # the rounding range, either sign
            return rng.getrandbits(1) << 63 | rng.randrange(1022, 1075) << 52 | rng.getrandbits(52)
        if choice == 2:  # the bias
            return rng.choice((0x4330000000000000, 0xC330000000000000))
        if choice == 3:  # tiny or huge
            exponent = rng.choice((0, 1, 2, 0x7FD, 0x7FE, 0x7FF))
            return rng.getrandbits(1) << 63 | exponent << 52 | rng.getrandbits(52)
        return rng.getrandbits(64)

    def random_state(self, rng, insn, direction):
        X, parts = self.X, self.module.REGISTER_PARTS
        regs = {name: rng.getrandbits(64) for name in self.general if name != "rsp"}
        xmm = [rng.getrandbits(64) << 64 | self.random_double(rng) for _ in range(16)]
        state = {"regs": regs, "sp": -8 * rng.randrange(0, 8) if insn.id != X.X86_INS_RET else 0,
                 "xmm": xmm, "direction": direction, "mxcsr_flags": rng.getrandbits(6),
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "stack": bytearray(rng.getrandbits(8) for _ in range(WINDOW_BELOW
                                                                      + WINDOW_ABOVE))}
        immediates = [op.imm for op in insn.operands if op.type == X.X86_OP_IMM]
        shift = insn.id in self.module.SHIFTS
        read = []
        for op in insn.operands:
            if op.type == X.X86_OP_REG:
                name = insn.reg_name(op.reg)
                if not name.startswith("xmm"):
                    read.append(name)
        for name in read:
            part = parts[name]
            if shift and name == "cl":
                value = count_byte(rng)
            elif rng.random() < 0.6:
                value = rng.choice(interesting(part.bits, [i % (1 << part.bits)
                                                            for i in immediates]))
            else:
                continue
            regs[part.full] = set_part(regs[part.full], part, value)
        if len(read) == 2 and not shift and rng.random() < 0.3:
            a, b = parts[read[0]], parts[read[1]]
            value = regs[a.full] >> a.low & ((1 << a.bits) - 1)
            regs[b.full] = set_part(regs[b.full], b, near(rng, value, b.bits))
        for op in insn.operands:
            if op.type == X.X86_OP_MEM and insn.id not in (X.X86_INS_LEA, X.X86_INS_NOP):
                self.aim_load(rng, insn, op, regs)
        if insn.id == X.X86_INS_RET:
            state["stack"][WINDOW_BELOW:WINDOW_BELOW + 8] = (
                (self.emulation.landing + rng.randrange(0x1000)).to_bytes(8, "little"))
        return state

    def aim_load(self, rng, insn, op, regs):
        mem = op.mem
        if not mem.base or insn.reg_name(mem.base) == "rip":
            return
        target = rng.choice(self.readable[8])
        offset = mem.disp
        if mem.index:
            index = insn.reg_name(mem.index)
            value = rng.choice((0, 1, rng.getrandbits(3), rng.getrandbits(64)))
            regs[index] = value
            offset += value * mem.scale
        regs[insn.reg_name(mem.base)] = (target - offset) % (1 << 64)

    def show(self, state):
        regs = " ".join(f"{name}=0x{value:x}" for name, value in state["regs"].items())
        xmm = " ".join(f"xmm{k}=0x{value:032x}" for k, value in enumerate(state["xmm"]))
        flags = " ".join(f"{name}={int(value)}" for name, value in state["flags"].items())
        return (f"{regs} rsp=sp0{state['sp']:+d} {flags} mxcsr=0x{self.mxcsr(state):x} "
                f"{xmm} (sp0=0x{self.emulation.stack_top:x}); stack from sp0-{WINDOW_BELOW}: "
                f"{bytes(state['stack']).hex()}")

    def mxcsr_control(self, state):
        field = self.module.MXCSR_ROUNDING[state["direction"]]
        return self.module.MXCSR_MASKED_NO_DAZ_NO_FTZ | field << self.module.MXCSR_ROUNDING_SHIFT

    def mxcsr(self, state):
        return self.mxcsr_control(state) | state["mxcsr_flags"]

    # -- running --

    def run_unicorn(self, insn, state):
        e = self.emulation
        top = e.stack_top
        for name, value in state["regs"].items():
            e.write(name, value)
        e.write("rsp", top + state["sp"])
        for k, value in enumerate(state["xmm"]):
            e.write(f"xmm{k}", value)
        e.write("mxcsr", self.mxcsr(state))
        e.write("x87_control", X87_CONTROL)
        # RFLAGS bit 1 is always set; IF and the rest stay clear.
        e.write("rflags", 0x2)
        e.set_flags(state["flags"])
        e.uc.mem_write(top - WINDOW_BELOW, bytes(state["stack"]))
        e.uc.emu_start(insn.address, insn.address + insn.size, count=1)
        after = {name: e.read(name) for name in self.general}
        after.update({f"xmm{k}": e.read(f"xmm{k}") for k in range(16)})
        after["pc"] = e.read("rip")
        after["mxcsr_control"] = e.read("mxcsr") & ~self.module.MXCSR_EXCEPTION_FLAGS
        after["x87_control"] = e.read("x87_control")
        after["flags"] = e.flags()
        after["stack"] = bytes(e.uc.mem_read(top - WINDOW_BELOW, WINDOW_BELOW + WINDOW_ABOVE))
        return after

    def model_state(self, machine, insn, state):
        regs = {name: z3.BitVecVal(value, 64) for name, value in state["regs"].items()}
        regs["rsp"] = z3.simplify(machine.sp0 + state["sp"])
        regs.update({f"xmm{k}": z3.BitVecVal(v, 128) for k, v in enumerate(state["xmm"])})
        regs["mxcsr_control"] = z3.BitVecVal(self.mxcsr_control(state), 32)
        regs["mxcsr_flags"] = z3.BitVecVal(state["mxcsr_flags"], 6)
        regs["x87_control"] = z3.BitVecVal(X87_CONTROL, 16)
        flags = {}
        for name, value in state["flags"].items():
            flags[name] = z3.BoolVal(value)
            flags[name + self.module.DEFINED] = z3.BoolVal(True)
        frame = frame_of(state["stack"])
        return State(insn.address, regs, flags, frame)

    def differences(self, insn, state, direction):
        machine = self.machines[direction]
        evaluate = Evaluator(machine, self.emulation.stack_top)
        stopped, before, emulated, after, facts = both_steps(self, machine, insn, state, evaluate)
        if stopped:
            return stopped
        operated = len(after.operations) > len(before.operations)
        found = []
        if after.returned_to is not None:
            value = evaluate(after.returned_to)
            if value != emulated["pc"]:
                found.append(f"returns to: Unicorn 0x{emulated['pc']:x}, model "
                             f"{after.returned_to}")
        elif after.pc != emulated["pc"]:
            found.append(f"next rip: Unicorn 0x{emulated['pc']:x}, model 0x{after.pc:x}")
        names = list(self.general) + [f"xmm{k}" for k in range(16)] + ["mxcsr_control",
                                                                       "x87_control"]
        for name in names:
            term = after.registers[name]
            value = evaluate(term)
            if value is None and operated and evaluate.allowed(term, emulated[name], facts):
                continue  # a NaN result: any NaN encoding
            if value != emulated[name]:
                found.append(f"{name}: Unicorn 0x{emulated[name]:x}, model {shown(value, term)}")
        for name in COMPARED_FLAGS:
            defined = evaluate(after.flags[name + self.module.DEFINED])
            if defined is False:
                continue  # the architecture leaves it undefined here
            value = evaluate(after.flags[name])
            if defined is None or value is None:
                found.append(f"{name}: the model leaves it undecided "
                             f"({after.flags[name]}, defined {defined})")
            elif value != emulated["flags"][name]:
                found.append(f"{name}: Unicorn {int(emulated['flags'][name])}, model {int(value)}")
        found += window_difference(after.frame, emulated["stack"], False, evaluate)
        return found

    # -- wrong models, for --self-test --

    def mutations(self):
        X, module = self.X, self.module

        def shift_count_five_bits(original):
            def shift(self_, kind):
                dest, count = self_.insn.operands[0], self_.insn.operands[1]
                saved = self_.state.gpr["rcx"]
                if dest.size == 8 and count.type == X.X86_OP_REG:
                    self_.state.gpr["rcx"] = saved & ~0x20
                flow = original(self_, kind)
                if self_.insn.reg_name(dest.reg) not in ("rcx", "ecx"):
                    self_.state.gpr["rcx"] = saved
                return flow
            return shift

        def subsd_adds(original):
            def sse_arithmetic(self_, kind):
                return original(self_, "add")
            return sse_arithmetic

        def keeps_upper_half(original):
            def write(self_, name, value):
                part = module.REGISTER_PARTS[name]
                if part.bits == 32 and not part.full.startswith("xmm"):
                    old = self_.gpr[part.full]
                    self_.gpr[part.full] = z3.simplify(z3.Concat(z3.Extract(63, 32, old), value))
                    return
                original(self_, name, value)
            return write

        def above_without_zf(original):
            def condition(state, code, insn):
                if module.CONDITION_NAMES[code] == "a":
                    return z3.Not(state.flag("cf", insn))
                return original(state, code, insn)
            return condition

        return [
            ("a 64-bit shift by cl counts the low five bits of cl",
             lambda: patch(module.Executor, "shift", shift_count_five_bits), None),
            ("subsd adds", lambda: patch(module.Executor, "sse_arithmetic", subsd_adds), None),
            ("a write of a 32-bit register keeps the upper half",
             lambda: patch(module.X86State, "write", keeps_upper_half), None),
            ("'above' (ja, cmova) read as CF clear, without ZF",
             lambda: patch(module, "condition", above_without_zf), None),
        ]


X87_CONTROL = 0x037F  # the x87 control word at program start: all masked, 64-bit precision
COMPARED_FLAGS = ("cf", "zf", "sf", "of")

INTERESTING_DOUBLES = (
    0x0000000000000000, 0x8000000000000000,  # zeros
    0x0000000000000001, 0x800FFFFFFFFFFFFF,  # subnormals
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,  # the extremes
    0x7FF0000000000000, 0xFFF0000000000000,  # infinities
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001,  # NaNs, quiet and signalling
    0x3FE0000000000000, 0xBFE0000000000000, 0x3FDFFFFFFFFFFFFF, 0x3FE0000000000001,  # 0.5
    0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000,  # 1.5, 2.5, -2.5
    0x432FFFFFFFFFFFFF, 0x4330000000000001, 0x4340000000000000,  # 2^52 - 0.5, 2^52 + 1, 2^53
)


def set_part(full, part, value):
    """A 64-bit register with one part (x86_64_model.RegisterPart) set to value."""
    mask = (1 << part.bits) - 1
    return (full & ~(mask << part.low)) | (value & mask) << part.low


def patch(owner, attribute, make):
    """Replaces owner.attribute by make(original); returns the undo."""
    original = getattr(owner, attribute)
    setattr(owner, attribute, make(original))
    return lambda: setattr(owner, attribute, original)


TARGETS = {elf_image.EM_ARM: ArmTarget, elf_image.EM_X86_64: X86Target}
# A model whose Target is in a module of its own (its class Target), which
# uses this one's helpers: imported when a file of that model is checked.
TARGET_MODULES = {"arm_t32_model": "arm_t32_unicorn", "riscv64_model": "riscv64_unicorn",
                  "a64_model": "a64_unicorn", "ia32_model": "ia32_unicorn",
                  "s390x_model": "s390x_unicorn", "power_model": "power_qemu"}


def target_for(image, module):
    if module.__name__ in TARGET_MODULES:
        return importlib.import_module(TARGET_MODULES[module.__name__]).Target(image, module)
    return TARGETS[image.machine](image, module)


# ---- The check ----

def met_instructions(image, module):
    """{address: (instruction, whose)} of what the proofs decode in the file.

    llrint's instructions, exploring it in one direction (the same in every
    direction); on armel also those of the file's own __adddf3 and __subdf3
    as prove_support_routines runs them (an object has none: its calls are
    relocations to undefined symbols).
    """
    isa = module.Model()
    Machine(image, isa, FUNCTION, z3.RNE()).explore()
    met = {address: (insn, FUNCTION) for address, insn in isa.decoded.items()}
    if image.machine == elf_image.EM_ARM:
        try:
            routines = prove_support_routines.routine_instructions(image)
        except prove_support_routines.NotFound:
            routines = []
        for name, _, instructions in routines:
            for insn in instructions:
                met.setdefault(insn.address, (insn, name))
    return {address: met[address] for address in sorted(met)}


def by_form(target, met):
    forms = {}
    for insn, _ in met.values():
        forms.setdefault(target.form(insn), []).append(insn)
    return forms


# capstone's groups of an instruction that moves the pc.
CONTROL_GROUPS = frozenset((capstone.CS_GRP_JUMP, capstone.CS_GRP_CALL, capstone.CS_GRP_RET,
                            capstone.CS_GRP_INT, capstone.CS_GRP_IRET))
PC_NAMES = frozenset(("pc", "rip", "eip", "ip"))


def file_independent(insn, isa):
    """The instruction touches nothing but registers and flags (no memory
    operand) and neither reads nor moves the pc: then its check is the same
    at any address of any file, for the same bytes and the same text.  A
    model with a decoder of its own says so itself (its file_independent);
    otherwise capstone's view of the instruction decides, and an instruction
    without one is taken as dependent.  A PC-relative immediate (adr) is
    shown as the address it names, so its text differs where its address
    does."""
    own = getattr(isa, "file_independent", None)
    if own is not None:
        return own(insn)
    decoded = getattr(insn, "insn", insn)  # a model's wrapper of capstone's instruction
    try:
        groups, operands = decoded.groups, decoded.operands
        read, written = decoded.regs_access()
    except (AttributeError, capstone.CsError):
        return False
    if CONTROL_GROUPS & set(groups):
        return False
    if any(op.type == capstone.CS_OP_MEM for op in operands):
        return False
    return not PC_NAMES & {decoded.reg_name(r) for r in (*read, *written)}


def form_key(cache, target, form, instructions, states, seed):
    """What a form's check depends on: the target and its model, the form,
    the states and the seed; the instructions' bytes and text, and, unless
    each is file_independent, their addresses and the file itself."""
    common = (type(target).__module__, type(target).__name__, target.machine.isa.name, form,
              states, seed)
    # The model's own view of each instruction, where it wraps capstone's
    # (armhf: the IT state it runs in).
    code = [(bytes(insn.bytes).hex(), insn.mnemonic, insn.op_str,
             sorted((k, v) for k, v in vars(insn).items()
                    if k not in ("address", "bytes") and isinstance(v, (bool, int, str))))
            for insn in instructions]
    if all(file_independent(insn, target.machine.isa) for insn in instructions):
        return cache.key("forms", *common, code)
    return cache.key("forms", *common, code, [insn.address for insn in instructions],
                     target.image.digest())


def check(target, forms, states, seed, cache=None, same=None):
    """{form: states checked}, and the first difference's text or None.

    Each form's states come from a generator seeded with the seed and the
    form, so that a form's check is the same whichever forms come before it.
    With a cache (proof_cache.Cache), a form whose check agreed in another
    program of this run is not run again; same, a dict, gets form -> the file
    it was run on."""
    cache = cache or Cache(None)
    checked = {}
    for form, instructions in forms.items():
        key = form_key(cache, target, form, instructions, states, seed) if cache.enabled else None
        with cache.turn(key):
            kept = cache.lookup(key) if key else None
            if kept is not None:
                checked[form] = kept["states"]
                if same is not None:
                    same[form] = kept["file"]
                continue
            count, text = check_form(target, form, instructions, states, seed)
            checked[form] = count
            if text:
                return checked, text
            if key:
                cache.store(key, {"file": target.image.elf.what, "form": form,
                                  "states": count})
    return checked, None


def check_form(target, form, instructions, states, seed):
    """(states checked, the first difference's text or None) of one form."""
    rng = random.Random(f"{seed} {form}")
    count = 0
    for k in range(states):
        insn = instructions[k % len(instructions)]
        for direction in target.directions(insn):
            state = target.random_state(rng, insn, direction)
            found = target.differences(insn, state, direction)
            if found:
                text = (f"DIFFERENCE in form '{form}': {insn.address:#x} "
                        f"[{bytes(insn.bytes).hex()}] {insn.mnemonic} {insn.op_str}"
                        f"{', ' + direction if len(target.directions(insn)) > 1 else ''}"
                        f", seed {seed}\n"
                        + "".join(f"    {line}\n" for line in found)
                        + f"    state: {target.show(state)}")
                return count, text
        count += 1
    return count, None


def print_forms(forms, checked, target, out, same=None):
    same = same or {}
    for form, instructions in forms.items():
        directions = len(target.directions(instructions[0]))
        where = " ".join(f"{insn.address:#x}" for insn in instructions)
        each = f" (each in {directions} directions)" if directions > 1 else ""
        print(f"  {form:<44} {checked.get(form, 0):5} states{each}, "
              f"{len(instructions)} instruction(s): {where}", file=out)
    if same:
        print(f"  {len(same)} of {len(forms)} forms agreed in this run already (the same "
              "check: file, instructions, states and seed), on "
              + ", ".join(sorted(set(same.values()))), file=out)


# A wrong model is first run on this many states per form: most faults show
# at once, and only one that does not is run on every state.
FIRST_STATES = 10


def self_test(target, forms, states, seed, out, cache=None):
    """The check passes as the model is, and fails under each fault.  The model
    as it is runs the check itself (so a cache serves both); a wrong model
    never reads or fills the cache."""
    same = {}
    checked, difference = check(target, forms, states, seed, cache, same)
    if difference:
        print(difference, file=out)
        print("SELF-TEST FAILED: the model as it is already differs", file=out)
        return 1
    print(f"the model as it is: every form agrees ({sum(checked.values())} states"
          + (f"; {len(same)} of {len(forms)} forms checked in this run already, on "
             + ", ".join(sorted(set(same.values()))) if same else "") + ")", file=out)
    missed = []
    for what, apply, needs in target.mutations():
        if needs and not any(needs[1](insn) for insns in forms.values() for insn in insns):
            # No form met can show it: llrint alone has no such instruction.
            print(f"not met here: {what} (no {needs[0]})", file=out)
            continue
        undo = apply()
        try:
            _, difference = check(target, forms, min(states, FIRST_STATES), seed)
            if not difference and states > FIRST_STATES:
                _, difference = check(target, forms, states, seed)
        finally:
            undo()
        if difference:
            first = difference.splitlines()
            print(f"caught: {what}\n    {first[0]}\n    {first[1].strip()}", file=out)
        else:
            print(f"NOT CAUGHT: {what}", file=out)
            missed.append(what)
    if missed:
        print(f"SELF-TEST FAILED: {len(missed)} wrong model(s) pass the check", file=out)
        return 1
    print("self-test: every wrong model is caught", file=out)
    return 0


def emulator_of(target):
    """What the target runs the instructions in: Unicorn unless it names another."""
    return getattr(target, "emulator", "Unicorn")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    elf_image.add_file_arguments(parser)
    parser.add_argument("--states", type=int, default=300, help="random states per form")
    parser.add_argument("--seed", type=int, default=20261224)
    parser.add_argument("--self-test", action="store_true",
                        help="check that wrong models are caught")
    args = parser.parse_args()
    out = sys.stdout
    try:
        image = elf_image.load_image(args.path, args.member, args.debug_file)
        module = prove_machine_code.model_module(image)
        target = target_for(image, module)
        met = met_instructions(image, module)
        forms = by_form(target, met)
    except (NotModelled, elf_image.ElfError) as error:
        print(f"NOT MODELLED: {error}", file=out)
        return 2
    what = elf_image.file_label(args.path, args.member)
    owners = {}
    for _, whose in met.values():
        owners[whose] = owners.get(whose, 0) + 1
    print(f"== {what}: {target.machine.isa.name}, the instructions the proofs meet ("
          + ", ".join(f"{count} of {whose}" for whose, count in owners.items())
          + f") in {len(forms)} forms, {args.states} states per form, seed {args.seed}",
          file=out)
    cache = Cache.from_environment()
    if args.self_test:
        return self_test(target, forms, args.states, args.seed, out, cache)
    same = {}
    checked, difference = check(target, forms, args.states, args.seed, cache, same)
    print_forms(forms, checked, target, out, same)
    if difference:
        print(difference, file=out)
        print(f"== {what}: FAILED, the model and {emulator_of(target)} differ", file=out)
        return 1
    print(f"== {what}: every form agrees with {emulator_of(target)}", file=out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
