# SPDX-License-Identifier: MIT
"""x86-64 in Unicorn: the emulator's tables, the instruction-form check's
Target and the function's runs.

- EMULATOR (emulation.Emulation): 64-bit mode with SSE2.  The XMM
  registers through their YMM ids: the Python binding of 2.0.1 reads and
  writes 128 bits for XMM0-XMM7 only (XMM8 on are not next to them in the
  id numbering, and it gives those 64 bits); the YMM ids give all 256 bits,
  and a read keeps the low 128, the XMM register.  IA-32's tables
  (ia32_emulator) take the same encodings, with the x87 registers.
- Target (instruction_check): compared on the general and XMM registers,
  MXCSR's control bits, the x87 control word and CF ZF SF OF where the
  model defines them; not on MXCSR's exception flags (Unicorn 2.0.1 leaves
  them clear after an inexact addsd: x86_64_native_check compares them,
  and the flags, against this machine's own processor).  addsd and subsd
  run each state in all four rounding directions, MXCSR's rounding field
  set for each; a NaN result of the model is any NaN, so there Unicorn's
  value must be one.
- run_modes (function_runs): MXCSR's rounding field is set for each of the
  four directions (every exception masked, as a caller's MXCSR is), and
  rax is compared; the callee-saved registers, rsp (8 above the entry's,
  ret having popped the return address) and MXCSR's control bits must be
  as at entry.
"""

import capstone
import z3
from capstone import x86_const
from unicorn import UC_ARCH_X86, UC_MODE_64, Uc
from unicorn import x86_const as X

from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation, EmulatorTables
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.instruction_check import (WINDOW_BELOW, EmulatorTarget, at_frame, count_byte,
                                           frame_of, interesting, near, patch, random_double, random_window,
                                           read_window, register_differences, state_text,
                                           successor_differences, window_difference,
                                           write_registers, write_window)
from prover.core.symbolic_machine import State
from prover.x86 import x86_64_model

# ---- The emulator's tables ----

X86_REGISTERS = {
    **{name: getattr(X, f"UC_X86_REG_{name.upper()}")
       for name in ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")},
    **{f"xmm{k}": getattr(X, f"UC_X86_REG_YMM{k}") for k in range(16)},
    "rip": X.UC_X86_REG_RIP, "rflags": X.UC_X86_REG_RFLAGS, "mxcsr": X.UC_X86_REG_MXCSR,
    "x87_control": X.UC_X86_REG_FPCW,
}
# The arithmetic flags in RFLAGS (EFLAGS).
X86_FLAG_BITS = {"cf": 0x001, "pf": 0x004, "af": 0x010, "zf": 0x040, "sf": 0x080, "of": 0x800}
XMM_MASK = (1 << 128) - 1
# The x87 registers, read and written as 80-bit encodings: the binding's
# (significand, sign and exponent) pairs.
X87_REGISTER_NAMES = frozenset(f"fp{k}" for k in range(8))
RET = bytes.fromhex("c3")


def decode(name, value):
    if name in X87_REGISTER_NAMES:
        return value[1] << 64 | value[0]
    return value & XMM_MASK if name.startswith("xmm") else value


def encode(name, value):
    return (value & ((1 << 64) - 1), value >> 64) if name in X87_REGISTER_NAMES else value


EMULATOR = EmulatorTables(engine=lambda: Uc(UC_ARCH_X86, UC_MODE_64), registers=X86_REGISTERS,
                          flag_bits=X86_FLAG_BITS, flag_register="rflags", pc="rip",
                          stack_top=0x7FFF_FFF0_8000, landing=0x7FFF_FFE0_0000,
                          return_instruction=RET, decode=decode, encode=encode)


# ---- The instruction-form check ----

X87_CONTROL = 0x037F  # the x87 control word at program start: all masked, 64-bit precision
COMPARED_FLAGS = ("cf", "zf", "sf", "of")


def set_part(full, part, value):
    """A 64-bit register with one part (x86_64_model.RegisterPart) set to value."""
    mask = (1 << part.bits) - 1
    return (full & ~(mask << part.low)) | (value & mask) << part.low


def emulated_state(e, general, xmm_count, pc):
    """What both modes compare after an instruction, as Unicorn has it: the
    general and XMM registers, the next pc, MXCSR's control bits (not its
    exception flags, which Unicorn 2.0.1 leaves clear), the x87 control word,
    the flags and the stack window."""
    after = {name: e.read(name) for name in general}
    after.update({f"xmm{k}": e.read(f"xmm{k}") for k in range(xmm_count)})
    after["pc"] = e.read(pc)
    after["mxcsr_control"] = e.read("mxcsr") & ~x86_64_model.MXCSR_EXCEPTION_FLAGS
    after["x87_control"] = e.read("x87_control")
    after["flags"] = e.flags()
    after["stack"] = read_window(e)
    return after


def model_sse_state(target, machine, state, stack_pointer, bits, x87_control):
    """(registers, flags) of the model's state that both modes share: the
    general registers of bits bits, the XMM registers, MXCSR's control bits
    and flags, the x87 control word; every flag as the state has it, and
    defined."""
    regs = target.model_registers(machine, state, stack_pointer, bits)
    regs.update({f"xmm{k}": z3.BitVecVal(v, 128) for k, v in enumerate(state["xmm"])})
    regs["mxcsr_control"] = z3.BitVecVal(target.mxcsr_control(state), 32)
    regs["mxcsr_flags"] = z3.BitVecVal(state["mxcsr_flags"], 6)
    regs["x87_control"] = z3.BitVecVal(x87_control, 16)
    flags = {}
    for name, value in state["flags"].items():
        flags[name] = z3.BoolVal(value)
        flags[name + target.module.DEFINED] = z3.BoolVal(True)
    return regs, flags


def call_pushes_own_address(original):
    """A wrong model of the executor's call, in either mode: the address pushed
    is the call's own, not the next instruction's."""
    def pushed_address(self_, following):
        return original(self_, self_.insn.address)
    return pushed_address


def aim_base(rng, insn, mem, regs, addresses, bits):
    """Into regs, the base (and index) of a memory operand that reach one of
    addresses; the index sometimes large, so that the address wraps."""
    target = rng.choice(addresses)
    offset = mem.disp
    if mem.index:
        index = insn.reg_name(mem.index)
        value = rng.choice((0, 1, rng.getrandbits(3), rng.getrandbits(bits)))
        regs[index] = value
        offset += value * mem.scale
    regs[insn.reg_name(mem.base)] = (target - offset) % (1 << bits)


def seed_read_registers(rng, regs, parts, read, shift, immediates, related):
    """Into regs (full registers by name), for each register part the
    instruction reads (read, names of parts): often an interesting value of
    its width, or in a shift's cl a count at a rule's edge; with related, the
    second read part sometimes the first's value or a neighbour of it."""
    for name in read:
        part = parts[name]
        if shift and name == "cl":
            value = count_byte(rng)
        elif rng.random() < 0.6:
            value = rng.choice(interesting(part.bits, [i % (1 << part.bits) for i in immediates]))
        else:
            continue
        regs[part.full] = set_part(regs[part.full], part, value)
    if related and rng.random() < 0.3:
        a, b = parts[read[0]], parts[read[1]]
        value = regs[a.full] >> a.low & ((1 << a.bits) - 1)
        regs[b.full] = set_part(regs[b.full], b, near(rng, value, b.bits))


class Target(EmulatorTarget):
    """Forms, random states, Unicorn and the model for x86_64_model."""

    def __init__(self, image, module):
        super().__init__(image, module, Emulation(image, EMULATOR), (8,))
        self.X = x86_const
        self.general = module.GENERAL_REGISTERS
        self.float_ids = {x86_const.X86_INS_ADDSD, x86_const.X86_INS_SUBSD}

    def form(self, insn):
        return self.module.form_of(insn)

    def directions(self, insn):
        """addsd/subsd in all four directions; everything else in one."""
        if insn.id in self.float_ids:
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def random_state(self, rng, insn, direction):
        X, parts = self.X, self.module.REGISTER_PARTS
        regs = {name: rng.getrandbits(64) for name in self.general if name != "rsp"}
        xmm = [rng.getrandbits(64) << 64 | random_double(rng) for _ in range(16)]
        state = {"regs": regs, "sp": -8 * rng.randrange(0, 8) if insn.id != X.X86_INS_RET else 0,
                 "xmm": xmm, "direction": direction, "mxcsr_flags": rng.getrandbits(6),
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "stack": random_window(rng)}
        immediates = [op.imm for op in insn.operands if op.type == X.X86_OP_IMM]
        shift = insn.id in self.module.SHIFTS
        read = []
        for op in insn.operands:
            if op.type == X.X86_OP_REG:
                name = insn.reg_name(op.reg)
                if not name.startswith("xmm") and parts[name].full != "rsp":
                    read.append(name)
        seed_read_registers(rng, regs, parts, read, shift, immediates,
                            related=len(read) == 2 and not shift)
        for op in insn.operands:
            if op.type == X.X86_OP_MEM and insn.id != X.X86_INS_NOP:
                self.aim_memory(rng, insn, op, state)
        if insn.id == X.X86_INS_LEAVE:
            # rbp at a saved frame pointer at or above rsp, inside the window.
            at_frame(rng, state, "rbp", 0, 8, self.module.Model)
        if insn.id == X.X86_INS_RET:
            state["stack"][WINDOW_BELOW:WINDOW_BELOW + 8] = (
                (self.emulation.landing + rng.randrange(0x1000)).to_bytes(8, "little"))
        return state

    def aim_memory(self, rng, insn, op, state):
        """A memory operand's base: rbp, or any base of a write (the model writes
        only the frame), at a frame address whose access lies in the stack
        window; another read's at the file's read-only data."""
        mem = op.mem
        if not mem.base or insn.reg_name(mem.base) == "rip":
            return
        base = insn.reg_name(mem.base)
        lea = insn.id == self.X.X86_INS_LEA
        written = not lea and bool(op.access & capstone.CS_AC_WRITE)
        if (base == "rbp" or written) and not mem.index:
            at_frame(rng, state, base, mem.disp, op.size, self.module.Model)
        elif not lea:
            aim_base(rng, insn, mem, state["regs"], self.readable[8], 64)

    def show(self, state):
        xmm = " ".join(f"xmm{k}=0x{value:032x}" for k, value in enumerate(state["xmm"]))
        return state_text(self.emulation, state, "rsp", f"mxcsr=0x{self.mxcsr(state):x} {xmm}")

    def mxcsr_control(self, state):
        field = self.module.MXCSR_ROUNDING[state["direction"]]
        return self.module.MXCSR_MASKED_NO_DAZ_NO_FTZ | field << self.module.MXCSR_ROUNDING_SHIFT

    def mxcsr(self, state):
        return self.mxcsr_control(state) | state["mxcsr_flags"]

    # -- running --

    def run_emulator(self, insn, state):
        e = self.emulation
        write_registers(e, state, "rsp")
        for k, value in enumerate(state["xmm"]):
            e.write(f"xmm{k}", value)
        e.write("mxcsr", self.mxcsr(state))
        e.write("x87_control", X87_CONTROL)
        # RFLAGS bit 1 is always set; IF and the rest stay clear.
        e.write("rflags", 0x2)
        e.set_flags(state["flags"])
        write_window(e, state["stack"])
        e.uc.emu_start(insn.address, insn.address + insn.size, count=1)
        return emulated_state(e, self.general, 16, "rip")

    def model_state(self, machine, insn, state):
        regs, flags = model_sse_state(self, machine, state, "rsp", 64, X87_CONTROL)
        return State(insn.address, regs, flags, frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(insn, state, direction)
        if stopped:
            return stopped
        operated = len(after.operations) > len(before.operations)
        names = list(self.general) + [f"xmm{k}" for k in range(16)] + ["mxcsr_control",
                                                                       "x87_control"]
        # Where the step operated, an open term is a NaN result: any NaN encoding.
        return (successor_differences(after, emulated["pc"], evaluate, pc="rip")
                + register_differences(names, after, emulated, evaluate, facts, operated)
                + defined_flag_differences(after, emulated["flags"], evaluate, self.module)
                + window_difference(after.frame, emulated["stack"], False, evaluate))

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

        def carry_of_inc(original):
            def step_by_one(self_, kind):
                flow = original(self_, kind)
                dest = self_.insn.operands[0]
                self_.state.flags["cf"] = module.defined_flag(
                    self_.value(dest) == 0 if kind == "add" else self_.value(dest) == -1)
                return flow
            return step_by_one

        def push_at_old_top(original):
            def push(self_):
                (src,) = self_.ops("reg")
                sp = self_.state.gpr[self_.stack_pointer]
                self_.env.store(sp, self_.value(src), self_.insn)  # above the new top
                self_.state.gpr[self_.stack_pointer] = z3.simplify(sp - self_.width // 8)
                return module.Flow("next")
            return push

        def leave_without_pop(original):
            def leave(self_):
                flow = original(self_)
                sp = self_.state.gpr[self_.stack_pointer]
                self_.state.gpr[self_.stack_pointer] = z3.simplify(sp - self_.width // 8)
                return flow
            return leave

        def memory_operand_ignored(original):
            def load(self_, op):
                if self_.insn.id in (X.X86_INS_ADDSD, X.X86_INS_SUBSD):
                    return z3.Extract(63, 0, self_.value(self_.insn.operands[0]))
                return original(self_, op)
            return load

        def needs(name, *ids):
            return (name, lambda insn: insn.id in ids)

        def memory_source(insn):
            return insn.id in (X.X86_INS_ADDSD, X.X86_INS_SUBSD) and any(
                op.type == X.X86_OP_MEM for op in insn.operands)

        return [
            ("inc and dec set CF as add and sub of 1 do",
             lambda: patch(module.Executor, "step_by_one", carry_of_inc),
             ("inc or dec", lambda insn: insn.id in (X.X86_INS_INC, X.X86_INS_DEC))),
            ("addsd/subsd with a memory operand take the destination for it",
             lambda: patch(module.Executor, "load", memory_operand_ignored),
             ("addsd or subsd of memory", memory_source)),
            ("push stores at the old stack top, then moves rsp",
             lambda: patch(module.Executor, "push", push_at_old_top), needs("push", X.X86_INS_PUSH)),
            ("call pushes its own address, not the next instruction's",
             lambda: patch(module.Executor, "pushed_address", call_pushes_own_address),
             needs("call", X.X86_INS_CALL)),
            ("leave sets rsp to rbp without popping rbp's slot",
             lambda: patch(module.Executor, "leave", leave_without_pop),
             needs("leave", X.X86_INS_LEAVE)),
            ("a 64-bit shift by cl counts the low five bits of cl",
             lambda: patch(module.Executor, "shift", shift_count_five_bits), None),
            ("subsd adds", lambda: patch(module.Executor, "sse_arithmetic", subsd_adds), None),
            ("a write of a 32-bit register keeps the upper half",
             lambda: patch(module.X86State, "write", keeps_upper_half), None),
            ("'above' (ja, cmova) read as CF clear, without ZF",
             lambda: patch(module, "condition", above_without_zf),
             needs("ja or cmova", X.X86_INS_JA, X.X86_INS_CMOVA)),
        ]


def defined_flag_differences(after, emulated_flags, evaluate, module):
    """CF ZF SF OF, the model's against the emulator's, where the model says the
    flag is defined (its name + module.DEFINED): the architecture leaves some
    undefined after some instructions."""
    found = []
    for name in COMPARED_FLAGS:
        defined = evaluate(after.flags[name + module.DEFINED])
        if defined is False:
            continue
        value = evaluate(after.flags[name])
        if defined is None or value is None:
            found.append(f"{name}: the model leaves it undecided "
                         f"({after.flags[name]}, defined {defined})")
        elif value != emulated_flags[name]:
            found.append(f"{name}: Unicorn {int(emulated_flags[name])}, model {int(value)}")
    return found


# ---- The function's runs ----

class X86Runs(EmulatorRuns):
    """llrint in Unicorn with the System V convention."""

    def __init__(self, image, isa, module):
        super().__init__(image, isa, Emulation(image, EMULATOR))
        self.module = module

    def mxcsr(self, direction):
        m = self.module
        return m.MXCSR_MASKED_NO_DAZ_NO_FTZ | m.MXCSR_ROUNDING[direction] << m.MXCSR_ROUNDING_SHIFT

    def run(self, rng, x_bits, direction):
        e = self.emulation
        entry = {name: rng.getrandbits(64) for name in self.module.GENERAL_REGISTERS}
        # rsp + 8 a multiple of 16 at the entry, the return address at [rsp].
        entry["rsp"] = e.stack_top - 8
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        e.uc.mem_write(entry["rsp"], e.landing.to_bytes(8, "little"))
        for name, value in entry.items():
            e.write(name, value)
        for k in range(16):
            e.write(f"xmm{k}", rng.getrandbits(128))
        e.write("xmm0", rng.getrandbits(64) << 64 | x_bits)
        control = self.mxcsr(direction)
        e.write("mxcsr", control)
        e.write("rflags", 0x2)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in self.module.FLAGS})
        e.uc.emu_start(self.function.address, e.landing, count=100000)
        broken = sse_return_differences(e, entry, "rip", "rsp", 8, control, self.isa)
        return e.read("rax"), [], broken


def sse_return_differences(e, entry, pc, stack_pointer, word, mxcsr, isa):
    """What a run broke of the convention that both modes share: where it
    stopped, the callee-saved registers, the stack pointer (ret popped the
    return address, word bytes) and MXCSR's control bits (mxcsr at entry)."""
    broken = return_differences(e.read(pc), e.landing, isa.callee_saved, entry, e.read)
    if e.read(stack_pointer) != entry[stack_pointer] + word:
        broken.append(f"{stack_pointer} 0x{e.read(stack_pointer):x} at the return, "
                      f"0x{entry[stack_pointer]:x} at entry")
    if e.read("mxcsr") & ~x86_64_model.MXCSR_EXCEPTION_FLAGS != mxcsr:
        broken.append(f"MXCSR 0x{e.read('mxcsr'):x} at the return, control 0x{mxcsr:x}")
    return broken


def run_modes(image, models):
    """(mode, runner, directions, hooked) for function_runs.run_all."""
    return [("MXCSR rounding field", X86Runs(image, models["to-nearest"].isa, x86_64_model),
             list(contract.DIRECTIONS), False)]
