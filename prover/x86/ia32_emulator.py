# SPDX-License-Identifier: MIT
"""ia32_model against Unicorn: the instruction forms, and llrint run whole.

Used by core/instruction_check.py (Target) and core/function_runs.py
(IA32Runs) for EM_386 files; see their docstrings for the method.

Target: every instruction the proof decodes in the file (llrint's, and
the instructions of a routine it calls, such as __x86.get_pc_thunk.di) is
run from random states in Unicorn (UC_MODE_32) and by the model's step():
random general registers (with the operand values that matter: 0, 1, all
ones, the sign bit, the immediate and its neighbours, the other operand,
shift counts 0, 1, 31, 32, 33, 63, 64 and 255 in cl), random flags, a stack
window of random bytes around sp0 with esp a few words below it, a memory
operand that is not on the stack aimed at the file's read-only data (the
bias table), an x87 stack of 0 to 3 registers (values that are doubles, or
wider extended values) at a random TOP, an x87 control word with every
exception masked, the precision field 53 or 64 bits (24 for the forms that
do not round) and the rounding field of the direction, MXCSR in the
direction.  x87 and SSE2 arithmetic runs in all four directions.  A call
runs in Unicorn until it returns to the instruction after it (the model
follows the routine too).  Compared: the general registers, the next eip or
the return address, xmm0-7, MXCSR's control bits, the x87 control word, the
x87 stack's depth (TOP and the tag word) and its registers (a NaN result of
the model is any quiet NaN), CF ZF SF OF where the model defines them, and
the stack window.  Not compared: the exception flags of the x87 status word
and of MXCSR, which Unicorn 2.0.1 does not raise; ia32_native_check compares
those against this processor.

IA32Runs: llrint called with x at [esp + 4], esp + 4 a multiple of 16, the
return address the landing page, random registers, an empty x87 stack at a
random TOP, the x87 control word 0x037F or 0x027F (64- or 53-bit
precision: the code must set its own) with the direction's rounding field,
MXCSR in the direction; edx:eax must be the model's result, and ebx, esi,
edi, ebp, esp (4 above the entry's), the x87 control word, TOP, the tag word
and MXCSR's control bits as at entry.
"""

import capstone
import z3
from unicorn import UC_ARCH_X86, UC_MODE_32, Uc
from unicorn import x86_const as U

from prover.core import binary64_exact
from prover.core import instruction_check
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation, EmulatorTables
from prover.core.function_runs import EmulatorRuns
from prover.core.instruction_check import (WINDOW_ABOVE, WINDOW_BELOW, EmulatorTarget, at_frame,
                                           frame_of,
                                           patch, random_window, register_differences, shown,
                                           state_text, successor_differences, window_difference,
                                           write_registers, write_window)
from prover.core.symbolic_machine import State
from prover.x86 import ia32_model as model
from prover.x86.x86_64_emulator import (RET, X86_FLAG_BITS, aim_base, call_pushes_own_address,
                                        decode, defined_flag_differences, emulated_state,
                                        encode, model_sse_state, seed_read_registers,
                                        sse_return_differences)

X = model.X
X87_FRAMED = {X.X86_INS_FNSTCW, X.X86_INS_FST, X.X86_INS_FSTP, X.X86_INS_FLDCW}
X87_IDS = {X.X86_INS_FLD, X.X86_INS_FST, X.X86_INS_FSTP, X.X86_INS_FXCH, X.X86_INS_FADD,
           X.X86_INS_FSUB, X.X86_INS_FSUBR, X.X86_INS_FNSTCW, X.X86_INS_FLDCW, X.X86_INS_FNOP}
ROUNDING_IDS = {X.X86_INS_FADD, X.X86_INS_FSUB, X.X86_INS_FSUBR, X.X86_INS_FST,
                X.X86_INS_FSTP, X.X86_INS_ADDSD, X.X86_INS_SUBSD}


# The x87 registers FP0-FP7 are the physical ones, (significand, sign and
# exponent) pairs; FPSW holds TOP in bits 13..11, FPTAG the full tag word.
# The XMM registers through their YMM ids, as for x86-64.
IA32_REGISTERS = {
    **{name: getattr(U, f"UC_X86_REG_{name.upper()}")
       for name in ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")},
    **{f"xmm{k}": getattr(U, f"UC_X86_REG_YMM{k}") for k in range(8)},
    **{f"fp{k}": getattr(U, f"UC_X86_REG_FP{k}") for k in range(8)},
    "eip": U.UC_X86_REG_EIP, "eflags": U.UC_X86_REG_EFLAGS, "mxcsr": U.UC_X86_REG_MXCSR,
    "x87_control": U.UC_X86_REG_FPCW, "x87_status": U.UC_X86_REG_FPSW,
    "x87_tags": U.UC_X86_REG_FPTAG,
}
EMULATOR = EmulatorTables(engine=lambda: Uc(UC_ARCH_X86, UC_MODE_32), registers=IA32_REGISTERS,
                          flag_bits=X86_FLAG_BITS, flag_register="eflags", pc="eip",
                          stack_top=0x7FF08000, landing=0x7FE00000, return_instruction=RET,
                          decode=decode, encode=encode)


def random_double(rng):
    """A double of the check's kinds, the chosen ones IA-32's DOUBLES."""
    return instruction_check.random_double(rng, DOUBLES)


DOUBLES = (
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0x7FF0000000000001, 0x3FE0000000000000, 0xBFE0000000000001,
    0x3FF8000000000000, 0x432FFFFFFFFFFFFF, 0x4330000000000001,
)


def extended(rng):
    """(80-bit encoding, known width) of an x87 register."""
    if rng.random() < 0.7:
        return binary64_exact.extended(random_double(rng)), 53
    exponent = 16383 + rng.randrange(-70, 70)
    return rng.getrandbits(1) << 79 | exponent << 64 | 1 << 63 | rng.getrandbits(63), 64


class Target(EmulatorTarget):
    """Forms, random states, Unicorn and the model for ia32_model."""

    def __init__(self, image, module):
        super().__init__(image, module, Emulation(image, EMULATOR), (4, 8))
        self.X = X
        self.general = module.GENERAL_REGISTERS

    def form(self, insn):
        return self.module.form_of(insn)

    def directions(self, insn):
        if insn.id in ROUNDING_IDS:
            return list(contract.DIRECTIONS)
        return ["to-nearest"]

    # -- states --

    def random_state(self, rng, insn, direction):
        parts = self.module.REGISTER_PARTS
        regs = {name: rng.getrandbits(32) for name in self.general if name != "esp"}
        at_return = insn.id == X.X86_INS_RET
        rounds = insn.id in (X.X86_INS_FADD, X.X86_INS_FSUB, X.X86_INS_FSUBR)
        precision = rng.choice((2, 3)) if rounds else rng.choice((0, 2, 3))
        control = (0x0040 | self.module.X87_MASKS | precision << 8
                   | self.module.X87_ROUNDING[direction] << 10)
        state = {"regs": regs, "sp": 0 if at_return else -4 * rng.randrange(0, 16),
                 "xmm": [rng.getrandbits(64) << 64 | random_double(rng) for _ in range(8)],
                 "direction": direction, "mxcsr_flags": rng.getrandbits(6),
                 "flags": {name: bool(rng.getrandbits(1)) for name in self.module.FLAGS},
                 "stack": random_window(rng),
                 "control": control, "top": rng.randrange(8),
                 "x87": [extended(rng) for _ in range(rng.randrange(0, 4))]}
        if insn.id in X87_IDS and rng.random() < 0.8 and len(state["x87"]) < 2:
            state["x87"] += [extended(rng) for _ in range(2 - len(state["x87"]))]
        immediates = [op.imm for op in insn.operands if op.type == X.X86_OP_IMM]
        shift = insn.id in self.module.SHIFTS or insn.id == X.X86_INS_SHRD
        read = [insn.reg_name(op.reg) for op in insn.operands if op.type == X.X86_OP_REG
                and insn.reg_name(op.reg) in parts
                and parts[insn.reg_name(op.reg)].full != "esp"]  # esp stays in the window
        seed_read_registers(rng, regs, parts, read, shift, immediates,
                            related=len(read) >= 2 and not shift)
        for op in insn.operands:
            if op.type == X.X86_OP_MEM and insn.id not in (X.X86_INS_LEA, X.X86_INS_NOP):
                self.aim(rng, insn, op, state)
        if at_return:
            state["stack"][WINDOW_BELOW:WINDOW_BELOW + 4] = (
                (self.emulation.landing + rng.randrange(0x1000)).to_bytes(4, "little"))
        if insn.id == X.X86_INS_FLDCW:
            self.aim_control_word(rng, insn, state)
        return state

    def aim(self, rng, insn, op, state):
        """A memory operand off the stack reads the file's read-only data; ebp, or
        any base of a write (the model writes only the frame), is aimed into
        the frame so that the access lies in the stack window."""
        mem, regs = op.mem, state["regs"]
        if mem.base and insn.reg_name(mem.base) == "esp" and not mem.index:
            self.aim_at_frame(rng, mem.disp, op.size, state)
            return
        base = insn.reg_name(mem.base) if mem.base else None
        # capstone 4 marks no access of an x87 store's operand; fldcw's word is
        # placed in the frame (every exception masked: aim_control_word).
        written = bool(op.access & capstone.CS_AC_WRITE) or insn.id in X87_FRAMED
        if base in ("ebp",) or (base and written):
            if not mem.index and at_frame(rng, state, base, mem.disp, op.size,
                                          self.module.Model):
                return
        if mem.base and insn.reg_name(mem.base) != "esp":
            aim_base(rng, insn, mem, regs, self.readable[8 if op.size == 8 else 4], 32)

    def aim_at_frame(self, rng, disp, size, state):
        """esp where [esp + disp] lies in the window and in the frame the model
        allows: at most the call's incoming bytes above sp0 (x's slot, read
        from deep in the function's frame, has a large displacement)."""
        top = min(WINDOW_ABOVE, self.module.Model.incoming_bytes)
        fits = [sp for sp in range(-WINDOW_BELOW, 1, 4)
                if -WINDOW_BELOW <= sp + disp and sp + disp + size <= top]
        if fits and not -WINDOW_BELOW <= state["sp"] + disp <= top - size:
            state["sp"] = rng.choice(fits)

    def aim_control_word(self, rng, insn, state):
        """fldcw's word on the stack: every exception masked, any precision and rounding."""
        op = insn.operands[0]
        base = insn.reg_name(op.mem.base)
        at = state["sp"] if base == "esp" else state.get("frame_registers", {}).get(base)
        if at is None:
            return
        offset = WINDOW_BELOW + at + op.mem.disp
        word = (0x0040 | self.module.X87_MASKS | rng.choice((0, 2, 3)) << 8
                | rng.randrange(4) << 10)
        state["stack"][offset:offset + 2] = word.to_bytes(2, "little")

    def show(self, state):
        xmm = " ".join(f"xmm{k}=0x{value:032x}" for k, value in enumerate(state["xmm"]))
        x87 = " ".join(f"st({i})=0x{bits:020x}" for i, (bits, _) in enumerate(state["x87"]))
        return state_text(self.emulation, state, "esp",
                          f"mxcsr=0x{self.mxcsr(state):x} x87 control=0x{state['control']:04x} "
                          f"TOP={state['top']} {x87 or 'x87 empty'} {xmm}")

    def mxcsr_control(self, state):
        m = model.x64
        return (m.MXCSR_MASKED_NO_DAZ_NO_FTZ
                | m.MXCSR_ROUNDING[state["direction"]] << m.MXCSR_ROUNDING_SHIFT)

    def mxcsr(self, state):
        return self.mxcsr_control(state) | state["mxcsr_flags"]

    # -- running --

    def write_x87(self, e, stack, top, control):
        e.write("x87_control", control)
        e.write("x87_status", top << 11)
        tags = 0xFFFF
        for i, (bits, _) in enumerate(stack):
            physical = (top + i) % 8
            e.write(f"fp{physical}", bits)
            tags &= ~(3 << (2 * physical))
        e.write("x87_tags", tags)

    def read_x87(self, e):
        top = e.read("x87_status") >> 11 & 7
        tags = e.read("x87_tags")
        stack = []
        for i in range(8):
            physical = (top + i) % 8
            if tags >> (2 * physical) & 3 == 3:
                break
            stack.append(e.read(f"fp{physical}"))
        return top, stack

    def run_emulator(self, insn, state):
        e = self.emulation
        write_registers(e, state, "esp")
        for k, value in enumerate(state["xmm"]):
            e.write(f"xmm{k}", value)
        e.write("mxcsr", self.mxcsr(state))
        # The pushes of the state's stack end at TOP = top - depth.
        x87_top = (state["top"] - len(state["x87"])) % 8
        self.write_x87(e, state["x87"], x87_top, state["control"])
        e.write("eflags", 0x2)
        e.set_flags(state["flags"])
        write_window(e, state["stack"])
        following = insn.address + insn.size
        if insn.id == X.X86_INS_CALL and not self.enters(insn):
            # The called routine runs to its return, as the model follows it.
            e.uc.emu_start(insn.address, following, count=64)
        else:
            e.uc.emu_start(insn.address, following, count=1)
        after = emulated_state(e, self.general, 8, "eip")
        after["x87_top"], after["x87"] = self.read_x87(e)
        after["x87_top_entry"] = x87_top
        return after

    def enters(self, insn):
        """Whether the model's step of this call enters a function of the file
        (the core's frames), rather than running the routine to its ret."""
        return self.module.Model.followed(self.machine, self.module.Flow(
            "call", target=insn.operands[0].imm % (1 << 32)), insn)

    def model_state(self, machine, insn, state):
        regs, flags = model_sse_state(self, machine, state, "esp", 32, state["control"])
        regs["x87_exceptions"] = z3.BitVecVal(0, 6)
        regs["x87_depth"] = z3.BitVecVal(len(state["x87"]), 4)
        for k in range(8):
            bits, width = state["x87"][k] if k < len(state["x87"]) else (0, 64)
            regs[f"st{k}"] = z3.BitVecVal(bits, 80)
            regs[f"st{k}_width"] = z3.BitVecVal(width, 8)
        return State(insn.address, regs, flags, frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(insn, state, direction)
        if stopped:
            # A model that stops where the processor would fault (an x87
            # stack underflow or overflow) is right to stop; anything else is
            # a difference.
            if any("x87 stack" in line for line in stopped):
                return []
            return stopped
        names = list(self.general) + [f"xmm{k}" for k in range(8)] + ["mxcsr_control",
                                                                      "x87_control"]
        # An open term is a NaN result: any NaN encoding.
        found = (successor_differences(after, emulated["pc"], evaluate, pc="eip")
                 + register_differences(names, after, emulated, evaluate, facts))
        depth = evaluate(after.registers["x87_depth"])
        if depth != len(emulated["x87"]):
            found.append(f"x87 depth: Unicorn {len(emulated['x87'])}, model {depth}")
        elif (emulated["x87_top"] + depth) % 8 != (emulated["x87_top_entry"]
                                                    + len(state["x87"])) % 8:
            found.append("x87 TOP and depth disagree")
        else:
            for k in range(depth):
                term = after.registers[f"st{k}"]
                value = evaluate(term)
                if value is None and evaluate.allowed(term, emulated["x87"][k], facts):
                    continue
                if value != emulated["x87"][k]:
                    found.append(f"st({k}): Unicorn 0x{emulated['x87'][k]:020x}, model "
                                 f"{shown(value, term)}")
        found += defined_flag_differences(after, emulated["flags"], evaluate, self.module)
        found += window_difference(after.frame, emulated["stack"], False, evaluate)
        return found

    # -- wrong models, for --self-test --

    def mutations(self):
        module = self.module

        def shrd_six_bits(original):
            def count(self_, count_op):
                return z3.ZeroExt(24, self_.value(count_op, 8) & 0x3F)
            return count

        def adc_without_carry(original):
            def adc(self_):
                self_.state.flags["cf"] = module.defined_flag(z3.BoolVal(False))
                return original(self_)
            return adc

        def fxch_keeps(original):
            def fxch(self_):
                self_.st(self_.st_index(self_.ops("st")[0]))
                return module.Flow("next")
            return fxch

        def precision_ignored(original):
            def x87_arithmetic(kind, a80, a_width, b, control, new_nan, insn):
                return original(kind, a80, a_width, b, control | 0x0300, new_nan, insn)
            return x87_arithmetic

        def high_byte_low(original):
            def write(self_, name, value):
                if name in ("ah", "bh", "ch", "dh"):
                    name = name[0] + "l"
                original(self_, name, value)
            return write

        def movsd_keeps(original):
            def movsd(self_):
                dest, src = self_.insn.operands
                if src.type == X.X86_OP_MEM:
                    old = self_.value(dest)
                    self_.write(dest, z3.Concat(z3.Extract(127, 64, old), self_.value(src)))
                    return module.Flow("next")
                return original(self_)
            return movsd

        def subsd_adds(original):
            def sse_arithmetic(self_, kind):
                return original(self_, "add")
            return sse_arithmetic

        def setcc_whole_register(original):
            def setcc(self_):
                flow = original(self_)
                (dest,) = self_.insn.operands
                name = self_.insn.reg_name(dest.reg)
                full = module.REGISTER_PARTS[name].full
                self_.state.write(full, z3.ZeroExt(24, self_.state.read(name)))
                return flow
            return setcc

        def cwde_zero_extends(original):
            def cwde(self_):
                self_.state.write("eax", z3.ZeroExt(16, self_.state.read("ax")))
                return module.Flow("next")
            return cwde

        def met(name, ids):
            # (what, test): tried only where a form met has such an instruction.
            return (name, lambda insn: insn.id in ids)

        return [
            ("a shift count masked to six bits", lambda: patch(module.Executor, "count",
                                                               shrd_six_bits), None),
            ("adc ignores the carry", lambda: patch(module.Executor, "adc", adc_without_carry),
             met("adc", {X.X86_INS_ADC})),
            ("fxch swaps nothing", lambda: patch(module.Executor, "fxch", fxch_keeps),
             met("fxch", {X.X86_INS_FXCH})),
            ("fadd/fsub ignore the precision field",
             lambda: patch(module, "x87_arithmetic", precision_ignored),
             met("x87 addition", {X.X86_INS_FADD, X.X86_INS_FSUB})),
            ("a write of ah goes to al", lambda: patch(module.IA32State, "write", high_byte_low),
             ("write of a high byte", lambda insn: any(
                 op.type == X.X86_OP_REG and insn.reg_name(op.reg) in ("ah", "bh", "ch", "dh")
                 for op in insn.operands[:1]))),
            ("subsd adds", lambda: patch(module.Executor, "sse_arithmetic", subsd_adds),
             met("subsd", {X.X86_INS_SUBSD})),
            ("setcc writes its byte zero-extended to the whole register (movzx's)",
             lambda: patch(module.Executor, "setcc", setcc_whole_register),
             met("setcc", module.x64.SETS)),
            ("cwde zero-extends ax", lambda: patch(module.Executor, "cwde", cwde_zero_extends),
             met("cwde", {X.X86_INS_CWDE})),
            ("a call of the file's own function pushes its own address",
             lambda: patch(module.Executor, "pushed_address", call_pushes_own_address),
             ("a call that enters a function of the file",
              lambda insn: insn.id == X.X86_INS_CALL and self.enters(insn))),
            ("movsd loads keep the upper half", lambda: patch(module.Executor, "movsd",
                                                              movsd_keeps),
             met("movsd", {X.X86_INS_MOVSD})),
        ]


class IA32Runs(EmulatorRuns):
    """llrint in Unicorn with the i386 System V convention."""

    mode = "x87 and MXCSR rounding fields"

    def __init__(self, image, isa, module):
        super().__init__(image, isa, Emulation(image, EMULATOR))
        self.module = module

    def run(self, rng, x_bits, direction):
        e, m = self.emulation, self.module
        entry = {name: rng.getrandbits(32) for name in m.GENERAL_REGISTERS}
        # esp + 4 a multiple of 16 at the entry: the return address at [esp], x above.
        entry["esp"] = e.stack_top - 4
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x400))
        e.uc.mem_write(entry["esp"], e.landing.to_bytes(4, "little") + x_bits.to_bytes(8, "little"))
        for name, value in entry.items():
            e.write(name, value)
        for k in range(8):
            e.write(f"xmm{k}", rng.getrandbits(128))
        mxcsr = (m.x64.MXCSR_MASKED_NO_DAZ_NO_FTZ
                 | m.x64.MXCSR_ROUNDING[direction] << m.x64.MXCSR_ROUNDING_SHIFT)
        e.write("mxcsr", mxcsr)
        control = 0x0040 | m.X87_MASKS | rng.choice((2, 3)) << 8 | m.X87_ROUNDING[direction] << 10
        top = rng.randrange(8)
        e.write("x87_control", control)
        e.write("x87_status", top << 11)
        e.write("x87_tags", 0xFFFF)
        e.write("eflags", 0x2)
        e.set_flags({f: bool(rng.getrandbits(1)) for f in m.FLAGS})
        e.uc.emu_start(self.function.address, e.landing, count=100000)
        broken = sse_return_differences(e, entry, "eip", "esp", 4, mxcsr, self.isa)
        if e.read("x87_control") != control:
            broken.append(f"x87 control word 0x{e.read('x87_control'):04x} at the return, "
                          f"0x{control:04x} at entry")
        if e.read("x87_status") >> 11 & 7 != top or e.read("x87_tags") != 0xFFFF:
            broken.append(f"x87 TOP {e.read('x87_status') >> 11 & 7}, tags "
                          f"0x{e.read('x87_tags'):04x} at the return: not empty at TOP {top}")
        return e.read("edx") << 32 | e.read("eax"), [], broken


def run_modes(image, models):
    """core.function_runs' modes for an IA-32 file: its units' rounding fields."""
    isa = models["to-nearest"].isa
    runner = IA32Runs(image, isa, model)
    return [(runner.mode, runner, list(contract.DIRECTIONS), False)]
