# SPDX-License-Identifier: MIT
"""t32.cortex_m_model checked against Unicorn's Cortex-M cores: forms and whole runs.

t32.thumb1_emulator's check and runs, on the core of the file's
Tag_CPU_arch: ARMv6-M and ARMv6S-M on Unicorn's Cortex-M0 (Thumb-1 and
BL: a Thumb-2 form stops it, so that a form the model admitted wrongly
shows), ARMv7-M on its Cortex-M3, ARMv7E-M on its Cortex-M4 (with the
FPU), ARMv8-M Mainline on its Cortex-M33.  The engine runs in
UC_MODE_THUMB with the CPU model set (UC_MODE_MCLASS would make every core
a Cortex-M33 whatever the model asked).  The M profile has no ARM state:
every return address, lr at entry and a popped pc, has bit 0 set.  In a
firmware image that links llrint, the forms checked include those of its
own __aeabi_dadd and __aeabi_dsub as t32.cortex_m_support_routines runs
them (own_instructions).

Whole runs: the routines' slots (the object's undefined __aeabi_dadd and
__aeabi_dsub) hooked, the IEEE result of binary64_exact in the run's
direction in r0:r1, in all four directions (libgcc's routines on these
cores round to nearest only: the other three are the code's run given an
addition that rounds in that direction, as the proof takes it).
"""

import random
import sys

import z3
from unicorn import UC_ARCH_ARM, UC_MODE_THUMB, Uc, UcError
from unicorn import arm_const as A

from prover.a32 import engine as a32_engine
from prover.a32.engine import THUMB_BX_LR
from prover.core import elf_image, instruction_sets
from prover.core import llrint_contract as contract
from prover.core.broken_copies import Call
from prover.core.emulation import EmulatorTables
from prover.core.instruction_check import patch
from prover.core.symbolic_machine import NotModelled
from prover.t32 import cortex_m_model, cortex_m_support_routines
from prover.t32 import emulator as t32_emulator
from prover.t32 import model as t32
from prover.t32 import thumb1_emulator

# Unicorn's core for each Tag_CPU_arch the model takes.
CORES = {cortex_m_model.ARMV6_M: ("Cortex-M0", A.UC_CPU_ARM_CORTEX_M0),
         cortex_m_model.ARMV6S_M: ("Cortex-M0", A.UC_CPU_ARM_CORTEX_M0),
         cortex_m_model.ARMV7: ("Cortex-M3", A.UC_CPU_ARM_CORTEX_M3),
         cortex_m_model.ARMV7E_M: ("Cortex-M4", A.UC_CPU_ARM_CORTEX_M4),
         cortex_m_model.ARMV8_M_MAIN: ("Cortex-M33", A.UC_CPU_ARM_CORTEX_M33)}


def core_of(image):
    """(name, Unicorn CPU model) of the file's architecture."""
    arch, why = cortex_m_model.m_profile_architecture(image.elf)
    if arch is None:
        raise NotModelled(image.elf.what, why)
    return CORES[arch]


def tables(image):
    """Emulation's tables for the file's core."""
    return tables_for(core_of(image)[1])


def tables_for(cpu):
    """Emulation's tables for a Unicorn core: a32.engine's, in Thumb mode."""
    def engine():
        uc = Uc(UC_ARCH_ARM, UC_MODE_THUMB)
        uc.ctl_set_cpu_model(cpu)
        return uc

    e = a32_engine.EMULATOR
    return EmulatorTables(engine=engine, registers=e.registers, flag_bits=e.flag_bits,
                          flag_register=e.flag_register, pc=e.pc, stack_top=e.stack_top,
                          landing=e.landing, return_instruction=THUMB_BX_LR)


class Target(thumb1_emulator.Target):
    """Forms, random states, the file's Cortex-M core and the model."""

    tables = staticmethod(tables)
    access_sizes = (1, 4, 8)

    def random_state(self, rng, decoded, direction):
        state = super().random_state(rng, decoded, direction)
        if decoded.mnemonic.startswith("ldrd"):
            self.aim_doubleword(rng, decoded, state)
        return state

    def aim_doubleword(self, rng, decoded, state):
        """LDRD's base register (Rn in bits 19-16, imm8 * 4 added when P, bit 24,
        is set, with U, bit 23, its sign) at 8 readable bytes of the file."""
        raw = decoded.raw
        base = t32.NAMES[raw >> 16 & 0xF]
        if base in ("pc", "sp"):
            return
        target = rng.choice(self.readable[8])
        offset = (raw & 0xFF) * 4 if raw >> 24 & 1 else 0
        state["regs"][base] = (target - offset if raw >> 23 & 1 else target + offset) & 0xFFFFFFFF

    def own_instructions(self):
        """[(routine, instructions)] of a firmware image's own __aeabi_dadd and
        __aeabi_dsub as cortex_m_support_routines runs them on llrint's
        arguments (a library's object has none)."""
        return [(name, instructions) for name, _, instructions
                in cortex_m_support_routines.routine_instructions(self.image)]

    def open_block(self, e, decoded):
        """An instruction of an IT block runs with the block's ITSTATE (Unicorn
        keeps it in the CPSR's IT bits on the M profile too)."""
        e.write("cpsr", t32_emulator.with_itstate(e.read("cpsr"), decoded.itstate))

    def return_address(self, rng):
        return self.emulation.landing + 4 * rng.randrange(256) + 1


    # t32.emulator's wrong models of the class's Thumb-2 and IT forms (its
    # others patch VFP or module functions that this model reaches too, but
    # through thumb1_emulator's own wrong models).
    THUMB2_FAULTS = ("push stores", "pop leaves", "a 16-bit SUB", "ldrd loads",
                     "the 16-bit flag-setting forms", "strd stores", "strb.w stores",
                     "push.w stores", "pop.w leaves", "uxtb sign-extends", "nop skips")

    def mutations(self):
        def ubfx_one_bit_wide(original):
            def plain_immediate(self_, state, insn, raw):
                if raw & 0xFBF08000 == 0xF3C00000 and raw & 0x1F:  # UBFX, widthm1 > 0
                    raw -= 1
                return original(self_, state, insn, raw)
            return plain_immediate

        def branch_from_next_halfword(original):
            def conditional_branch32(self_, machine, state, insn, raw, in_it):
                successors = original(self_, machine, state, insn, raw, in_it)
                for successor in successors:
                    if successor.pc != insn.address + insn.size:  # taken: 2 short
                        successor.pc -= 2
                return successors
            return conditional_branch32

        def trailing_zeros(original):
            def count_leading_zeros(self_, state, insn, raw):
                # CLZ of the bits reversed: the zeros at the low end.
                rm = t32.NAMES[raw & 0xF]
                value = state.registers[rm]
                state.registers[rm] = z3.Concat(*(z3.Extract(k, k, value) for k in range(32)))
                successors = original(self_, state, insn, raw)
                for successor in successors:
                    if raw >> 8 & 0xF != raw & 0xF:
                        successor.registers[rm] = value
                return successors
            return count_leading_zeros

        own = [("UBFX extracts one bit fewer than its width",
                lambda: patch(t32.ArmT32, "plain_immediate", ubfx_one_bit_wide),
                ("ubfx", lambda decoded: decoded.mnemonic.startswith("ubfx"))),
               ("B<cond>.W branches from its address + 2, not + 4",
                lambda: patch(t32.ArmT32, "conditional_branch32", branch_from_next_halfword),
                ("b<cond>.w", lambda decoded: decoded.size == 4
                 and decoded.raw & 0xF800D000 == 0xF0008000)),
               ("CLZ counts the zeros at the low end",
                lambda: patch(t32.ArmT32, "count_leading_zeros", trailing_zeros),
                ("clz", lambda decoded: decoded.mnemonic.startswith("clz")))]
        in_block = ("an instruction in an IT block", lambda decoded: decoded.itstate != 0)
        thumb2 = [fault if fault[2] else (*fault[:2], in_block)
                  for fault in t32_emulator.Target.mutations(self)
                  if fault[0].startswith(self.THUMB2_FAULTS)]
        return super().mutations() + thumb2 + own


class Runs(thumb1_emulator.Runs):
    arm_callers = False
    tables = staticmethod(tables)


def run_modes(image, models, runs=Runs):
    """(mode, runner, directions, hooked) for core.function_runs.run_all, runs
    being the float ABI's Runs class: the routines hooked in every
    direction; and in a firmware image that links libgcc's routines, those
    run too, to nearest (the only direction they have), so that llrint and
    the routines are run whole as the image holds them."""
    isa = models["to-nearest"].isa
    name, _ = core_of(image)
    modes = [(f"support routines hooked, {name}", runs(image, isa),
              list(contract.DIRECTIONS), True)]
    own = runs(image, isa, hooked=False)
    if own.routines and not set(own.routines) & set(image.externals):
        modes.append((f"the image's own support routines, {name}", own, ["to-nearest"], False))
    return modes


# ---- A broken copy's counterexample ----

class Caller:
    """A broken copy's counterexample run whole in Unicorn on the file's core
    (call_llrint.c is a GNU/Linux program: the bare-metal library has no
    qemu-user runner), the routines hooked to give the exact IEEE result in
    the counterexample's direction, as the whole runs do; the copy's
    callee-saved registers and return are watched by the run itself."""

    where = "Unicorn"
    directions = None  # every one: the hook rounds in each

    def __init__(self, architecture, copy_path, folder, member):
        self.path = copy_path
        self.image = elf_image.load_image(copy_path, member)
        entry = instruction_sets.of_file(self.image)
        self.runs = entry.emulator_module().Runs(self.image, entry.model_module().Model())
        self.core, _ = core_of(self.image)

    def call(self, x_bits, direction):
        result, calls, broken = self.runs.run(random.Random(x_bits), x_bits, direction)
        called = ", ".join(name for name, _, _ in calls) or "no routine"
        return Call(result, str(self.path), True,
                    state=f"on the {self.core}, calls: {called}"
                    + "".join(f"; {line}" for line in broken))


# ---- The cores' instruction sets ----

# 32-bit Thumb-2 forms of llrint's ARMv7-M code, which ARMv6-M lacks: each
# must stop Unicorn's Cortex-M0 as an undefined instruction and run on the
# Cortex-M3.  Not the 16-bit Thumb-2 forms: Unicorn's Cortex-M0 runs IT and
# CBZ as its Thumb-2 cores do, so that the model's refusal of them in an
# ARMv6-M file rests on the architecture manual alone.
THUMB2_FORMS = (("add.w r0, r1, r2", "01eb0200"), ("ubfx r0, r1, #20, #11", "c1f30a50"),
                ("cmp.w r5, r1, lsl #1", "b5eb410f"), ("ldrd r6, r7, [r5]", "d5e90067"),
                ("lsl.w r0, r3, r0", "03fa00f0"))


def runs_on(cpu, code):
    """None when Unicorn's core runs the instruction, else its error."""
    e = tables_for(cpu).engine()
    e.mem_map(0x10000, 0x1000)
    e.mem_write(0x10000, code + THUMB_BX_LR * 4)
    e.reg_write(A.UC_ARM_REG_R5, 0x10000)
    e.reg_write(A.UC_ARM_REG_SP, 0x10800)
    try:
        e.emu_start(0x10001, 0x10000 + len(code), count=1)
    except UcError as error:
        return str(error)
    return None if e.reg_read(A.UC_ARM_REG_PC) == 0x10000 + len(code) else "did not advance"


def core_check(out=sys.stdout):
    """0 when the Cortex-M0 refuses every Thumb-2 form and the Cortex-M3 runs it."""
    failures = 0
    for text, hex_bytes in THUMB2_FORMS:
        code = bytes.fromhex(hex_bytes)
        m0, m3 = runs_on(A.UC_CPU_ARM_CORTEX_M0, code), runs_on(A.UC_CPU_ARM_CORTEX_M3, code)
        good = m0 is not None and m3 is None
        failures += not good
        print(f"{'ok' if good else 'WRONG'}: {text}: Cortex-M0 "
              f"{'stops (' + m0 + ')' if m0 else 'runs it'}, Cortex-M3 "
              f"{'runs it' if m3 is None else 'stops (' + m3 + ')'}", file=out)
    print("every Thumb-2 form stops the Cortex-M0" if not failures
          else f"FAILED: {failures} form(s)", file=out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(core_check())
