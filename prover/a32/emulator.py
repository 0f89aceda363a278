# SPDX-License-Identifier: MIT
"""A32 (armel) in Unicorn (engine.EMULATOR): the instruction-form check's
Target and the function's runs.

- Target (instruction_check): compared on every register and N Z C V; the
  forms are llrint's and, when the file holds its own __adddf3 and
  __subdf3, those that support_routines meets running them on llrint's
  arguments (own_instructions).
- run_modes (function_runs): hooked, a code hook at each support routine's
  entry (an object's undefined __adddf3/__subdf3, or the shared object's
  own local routines, whose first word is then a return) gives the IEEE
  result of the operation in the run's direction (binary64_exact:
  Fractions, rounded once) in r0:r1 and puts random values in the rest of
  what the routine may change (r2, r3, r12, the flags), in each of the four
  directions.  The calls are recorded where llrint makes them: a routine's
  entry reached from an instruction of llrint with lr just after it (so
  that __subdf3 falling into __adddf3 is one call).  The file's own
  routines: the shared object's __adddf3/__subdf3 run in Unicorn too; they
  round to nearest, so this run is compared with the model in to-nearest
  only.  The callee-saved registers and the stack pointer must also be as
  at entry when Unicorn's run returns.
"""

import z3
from capstone import arm
from unicorn import UC_HOOK_CODE

from prover.a32 import support_routines
from prover.a32.engine import BX_LR, EMULATOR, THUMB_BX_LR, thumb
from prover.core import binary64_exact
from prover.core import elf_image
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.instruction_check import (WINDOW_BELOW, EmulatorTarget, Evaluator, at_frame,
                                           both_steps, count_value, frame_of, interesting,
                                           frame_register, near, patch,
                                           random_window, read_window, shown, state_text,
                                           successor_differences, window_difference,
                                           write_registers, write_window)
from prover.core.symbolic_machine import (INTEGER_ROUTINES, SOFT_FLOAT_ROUTINES, IntegerCall,
                                          NotModelled, State, platform_routines)

# ---- The instruction-form check ----

def access_size(insn):
    """The bytes a single load or store moves."""
    if insn.id in (arm.ARM_INS_LDRD, arm.ARM_INS_STRD):
        return 8
    return 1 if insn.id in (arm.ARM_INS_LDRB, arm.ARM_INS_STRB) else 4


class WordStores:
    """A machine whose byte stores write their byte zero-extended to a word
    (a wrong model's)."""

    def __init__(self, machine):
        self.machine = machine

    def __getattr__(self, name):
        return getattr(self.machine, name)

    def store(self, state, address, value, align, where):
        if value.size() == 8:
            value = z3.ZeroExt(24, value)
        return self.machine.store(state, address, value, align, where)


class Target(EmulatorTarget):
    """Forms, random states, Unicorn and the model for a32.model."""

    COND = ("eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt",
            "le", "al", "nv")

    def __init__(self, image, module):
        # Soft float: the code rounds in no direction of its own.
        super().__init__(image, module, Emulation(image, EMULATOR), (1, 4, 8),
                         directions=("to-nearest",))
        self.arm = arm
        self.evaluate = Evaluator(self.machine, self.emulation.stack_top)
        self.registers = tuple(self.machine.isa.registers)
        self.memory_ids = {arm.ARM_INS_LDR, arm.ARM_INS_STR, arm.ARM_INS_LDRD,
                           arm.ARM_INS_STRD, arm.ARM_INS_LDRB, arm.ARM_INS_STRB}
        self.store_ids = {arm.ARM_INS_STR, arm.ARM_INS_STRD, arm.ARM_INS_STRB}
        self.multiple_ids = {arm.ARM_INS_PUSH, arm.ARM_INS_POP, arm.ARM_INS_LDM,
                             arm.ARM_INS_STM, arm.ARM_INS_STMDB, arm.ARM_INS_LDMDB,
                             arm.ARM_INS_STMIB, arm.ARM_INS_LDMIB, arm.ARM_INS_STMDA,
                             arm.ARM_INS_LDMDA}

    def own_instructions(self):
        """[(routine, instructions)] of the file's own __adddf3 and __subdf3 as
        support_routines runs them on llrint's arguments (an object has
        none: its calls are relocations to undefined symbols)."""
        try:
            routines = support_routines.routine_instructions(self.image)
        except support_routines.NotFound:
            return []
        return [(name, instructions) for name, _, instructions in routines]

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
                 "stack": random_window(rng)}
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
        raw = self.raw(insn)
        if self.is_multiple(insn) or raw >> 26 & 3 == 1 and raw >> 20 & 1 \
                and raw >> 12 & 0xF == 15:
            self.place_popped_pc(rng, insn, state)  # a pop or load of pc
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
        store = insn.id in self.store_ids
        size = access_size(insn)
        if base in ("pc", "sp"):
            return
        if store:
            # The model writes the frame only: an immediate offset's base (an
            # unoptimised build's frame pointer) aimed into it; an index's at sp.
            if memory.mem.index or not at_frame(rng, state, base, self.displacement(raw, size),
                                                 size, self.module.Model):
                frame_register(state, base, state["sp"])
            return
        double = size == 8
        target = rng.choice(self.readable[size])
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

    @staticmethod
    def displacement(raw, size):
        """The signed immediate offset of an access from its base (post-indexed: 0)."""
        if not raw >> 24 & 1:
            return 0
        offset = ((raw >> 8 & 0xF) << 4 | raw & 0xF) if size == 8 else raw & 0xFFF
        return offset if raw >> 23 & 1 else -offset

    def place_popped_pc(self, rng, insn, state):
        raw = self.raw(insn)
        if raw >> 26 & 3 == 1 and raw >> 20 & 1 and raw >> 12 & 0xF == 15:
            # ldr pc, [sp], #4 (pop {pc}): the return address at sp.
            offset = state["sp"] + WINDOW_BELOW
            state["stack"][offset:offset + 4] = self.landing_address(rng).to_bytes(4, "little")
            return
        if not raw >> 15 & 1 or not raw >> 20 & 1:
            return
        count = bin(raw & 0xFFFF).count("1")
        p, u = raw >> 24 & 1, raw >> 23 & 1
        # pc is the highest register: the last word of the block.
        last = {(0, 1): 4 * (count - 1), (1, 1): 4 * count, (0, 0): 0, (1, 0): -4}[(p, u)]
        base = self.module.NAMES[raw >> 16 & 0xF]
        if base != "sp":
            frame_register(state, base, state["sp"])
        offset = state["sp"] + last + WINDOW_BELOW
        state["stack"][offset:offset + 4] = self.landing_address(rng).to_bytes(4, "little")

    def show(self, state):
        return state_text(self.emulation, state, "sp", digits=8)

    # -- running --

    def run_emulator(self, insn, state):
        e = self.emulation
        write_registers(e, state, "sp")
        e.set_flags(state["flags"])
        write_window(e, state["stack"])
        e.uc.emu_start(insn.address, insn.address + 4, count=1)
        after = {name: e.read(name) for name in self.registers}
        after["pc"] = e.read("pc") | thumb(e)
        after["flags"] = e.flags()
        after["stack"] = read_window(e)
        return after

    def model_state(self, machine, insn, state):
        regs = self.model_registers(machine, state, "sp", 32)
        flags = {name: z3.BoolVal(value) for name, value in state["flags"].items()}
        frame = frame_of(state["stack"])
        return State(insn.address, regs, flags, frame)

    def differences(self, insn, state, direction):
        machine, evaluate = self.machines[direction], self.evaluate
        stopped, before, emulated, after, _ = both_steps(self, machine, insn, state, evaluate)
        if stopped:
            return stopped
        called = after.call_since(before) is not None
        if called and after.returned_to is None:
            found = self.call_difference(insn, before, after, emulated)
        else:
            found = successor_differences(after, emulated["pc"], evaluate, thumb_returns=True)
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
        call = after.call_since(before)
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
        # A 64-bit shift takes its count in r2 alone.
        second = r["r2"] if isinstance(call, IntegerCall) else z3.Concat(r["r3"], r["r2"])
        passed = [self.evaluate(z3.Concat(r["r1"], r["r0"])), self.evaluate(second)]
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

        def link_own_address(original):
            def call(self_, machine, state, insn, raw):
                depth = len(state.frames)
                successors = original(self_, machine, state, insn, raw)
                if len(state.frames) > depth:
                    state.registers["lr"] = machine.runtime(insn.address)
                return successors
            return call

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

        def byte_as_word(original):
            def load_store_word(self_, machine, state, insn, raw):
                if insn.id != arm.ARM_INS_STRB:
                    return original(self_, machine, state, insn, raw)
                return original(self_, WordStores(machine), state, insn, raw)
            return load_store_word

        return [
            ("a shift by a register counts the low five bits of the count (x86's masking), "
             "so LSL/LSR by 32 to 63 shift by 0 to 31", lambda: patch(cls, "shift_register",
                                                                 count_low_five_bits), None),
            ("GE read as N clear, without V", lambda: patch(cls, "condition", ge_without_v),
             ("an instruction under GE", lambda insn: insn.cc == arm.ARM_CC_GE)),
            ("the carry of an addition or subtraction inverted (a borrow, as x86's CF)",
             lambda: patch(module, "add_with_carry", borrow_for_carry), None),
            ("the carry out of a shifted operand or a rotated immediate ignored: a "
             "flag-setting logical instruction keeps C",
             lambda: patch(cls, "operand2", shifter_carry_ignored),
             ("a flag-setting logical instruction (its C from the shifter)",
              self.sets_carry_from_shifter)),
            ("pc read as the instruction's address plus 4 (Thumb's offset)",
             lambda: patch(cls, "read", pc_plus_four), None),
            ("STRB stores the whole register, four bytes from its address",
             lambda: patch(cls, "load_store_word", byte_as_word),
             ("a byte store", lambda insn: insn.id == arm.ARM_INS_STRB)),
            ("bl of the file's own function leaves in lr its own address",
             lambda: patch(cls, "call", link_own_address),
             ("bl of a function of the file", self.calls_own_function)),
        ]

    def calls_own_function(self, insn):
        if insn.id != arm.ARM_INS_BL:
            return False
        try:
            callee = self.image.call_target(insn.operands[0].imm & 0xFFFFFFFF,
                                            site=insn.address, size=4)
            self.image.followed_routine(callee)
        except elf_image.ElfError:
            return False
        # A shared object's own __adddf3 is a routine: called, not entered.
        return not self.machine.is_routine(callee)

    def sets_carry_from_shifter(self, insn):
        """A logical data-processing instruction with the S bit: C comes from the shifter."""
        raw = self.raw(insn)
        logical = (0x0, 0x1, 0x8, 0x9, 0xC, 0xD, 0xE, 0xF)
        return (self.is_data_processing(insn) and raw >> 26 & 3 == 0 and raw >> 20 & 1
                and raw >> 21 & 0xF in logical)


# ---- The function's runs ----

ARM_RANDOM = tuple(f"r{k}" for k in range(2, 13))  # x is in r0:r1
ARM_CALL_CLOBBERS = ("r2", "r3", "r12")


class ArmRuns(EmulatorRuns):
    """llrint in Unicorn with the AAPCS soft-float convention."""

    # Whether the file's own routines may be Thumb code (a bare-metal image's
    # libgcc): the Thumb runners, which start in Thumb state.
    runs_thumb_routines = False

    def __init__(self, image, isa, hooked, tables=EMULATOR):
        super().__init__(image, isa, Emulation(image, tables))
        self.hooked = hooked
        self.thumb_routines = set()
        self.routines = self.routine_entries()
        if hooked:
            for address in self.routines:
                # The routine's first instruction returns; the hook has set the
                # result.
                self.emulation.uc.mem_write(
                    address, THUMB_BX_LR if address in self.thumb_routines else BX_LR)
        uc = self.emulation.uc
        # Every instruction but a routine's entry: a call may come from a local
        # function that llrint calls (an unoptimised build's platform_add).
        uc.hook_add(UC_HOOK_CODE, self.in_function, begin=1, end=0)
        for address in self.routines:
            uc.hook_add(UC_HOOK_CODE, self.at_routine, begin=address, end=address)
        # libgcc's 64-bit shifts, which the file calls and does not hold (their
        # slots return): the shift, in r0:r1.
        for address, name in image.externals.items():
            if name in INTEGER_ROUTINES:
                uc.hook_add(UC_HOOK_CODE, self.at_shift(name), begin=address, end=address)

    def routine_entries(self):
        """{address: name} of the support routines the file calls or holds."""
        found, names = {}, platform_routines(self.image)
        for address, name in self.image.externals.items():
            if name in names:
                found[address] = name
        for symbol in self.image.symbols:
            if symbol.name in names and symbol.type == elf_image.STT_FUNC:
                address = symbol.address & ~1
                if symbol.address & 1:
                    if not self.runs_thumb_routines:
                        raise NotModelled(symbol.name, "a Thumb support routine: not run here")
                    self.thumb_routines.add(address)
                found[address] = symbol.name
        return found

    def in_function(self, uc, address, size, data):
        if address not in self.routines:
            self.last = address

    def at_routine(self, uc, address, size, data):
        e = self.emulation
        lr = e.read("lr")
        # lr's bit 0 is a Thumb caller's (t32.thumb1_emulator's runs).
        if self.last is None or lr & ~1 != self.last + 4:
            return  # entered from another routine (__subdf3 falls into __adddf3)
        self.last = None
        names = [n for n in self.image.call_names(address)
                 if n in platform_routines(self.image)]
        name = names[0] if len(names) == 1 else self.routines[address]
        a = e.read("r1") << 32 | e.read("r0")
        b = e.read("r3") << 32 | e.read("r2")
        self.calls.append((name, (a, b), address))
        if self.hooked:
            result = binary64_exact.operate(SOFT_FLOAT_ROUTINES[name], a, b, self.direction)
            e.write("r0", result & 0xFFFFFFFF)
            e.write("r1", result >> 32)
            for register in ARM_CALL_CLOBBERS:
                e.write(register, self.rng.getrandbits(32))
            e.set_flags({f: bool(self.rng.getrandbits(1)) for f in self.isa.flags})

    def at_shift(self, name):
        """The hook of a 64-bit shift's entry: the value in r0:r1 shifted by r2
        (a random value for a count beyond 63, which its contract leaves
        open), the rest of what the routine may change random."""
        shift = INTEGER_ROUTINES[name]

        def hook(uc, address, size, data):
            e = self.emulation
            value, count = e.read("r1") << 32 | e.read("r0"), e.read("r2")
            if count > 63:
                result = self.rng.getrandbits(64)
            elif shift == "left":
                result = value << count & (1 << 64) - 1
            elif shift == "logical right":
                result = value >> count
            else:
                result = (value - (value >> 63 << 64)) >> count & (1 << 64) - 1
            e.write("r0", result & 0xFFFFFFFF)
            e.write("r1", result >> 32)
            for register in ARM_CALL_CLOBBERS:
                e.write(register, self.rng.getrandbits(32))
            e.set_flags({f: bool(self.rng.getrandbits(1)) for f in self.isa.flags})
        return hook

    def run(self, rng, x_bits, direction):
        """(result, calls, broken convention lines) of one call of llrint."""
        e, self.rng, self.direction = self.emulation, rng, direction
        self.calls, self.last = [], None
        entry = {name: rng.getrandbits(32) for name in ARM_RANDOM}
        entry["r0"], entry["r1"] = x_bits & 0xFFFFFFFF, x_bits >> 32
        entry["sp"] = e.stack_top
        entry["lr"] = e.landing
        for name, value in entry.items():
            e.write(name, value)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in self.isa.flags})
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        e.uc.emu_start(self.function.address, e.landing, count=100000)
        broken = return_differences(e.read("pc"), e.landing,
                                    self.isa.callee_saved + (self.isa.stack_pointer,), entry,
                                    e.read, in_state=not thumb(e))
        return e.read("r1") << 32 | e.read("r0"), self.calls, broken


def run_modes(image, models):
    """(mode, runner, directions, hooked) for function_runs.run_all."""
    isa = models["to-nearest"].isa
    hooked = ArmRuns(image, isa, hooked=True)
    modes = [("support routines hooked", hooked, list(contract.DIRECTIONS), True)]
    own = ArmRuns(image, isa, hooked=False)
    if own.routines and not set(own.routines) & set(image.externals):
        # The file's own routines round to nearest.
        modes.append(("the file's own support routines", own, ["to-nearest"], False))
    return modes
