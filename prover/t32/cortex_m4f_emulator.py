# SPDX-License-Identifier: MIT
"""t32.cortex_m4f_model checked against Unicorn's Cortex-M4 (with its FPU).

t32.cortex_m_emulator's check and runs, with the VFP registers: the
engine's tables have d0-d15 (s0-s31); a form's random state gives every
doubleword register a random value, compared after the step (but after a
call, which may change d0-d7); the runs pass x in d0 as the hard-float
convention does, the other registers random, the routines' slots hooked as
for the other cores (their doubles in r0-r3: the base standard), and
d8-d15 watched as callee-saved with r4-r11 and sp.
"""

import dataclasses

import z3
from unicorn import arm_const as A

from prover.core.instruction_check import patch, shown
from prover.t32 import cortex_m4f_model
from prover.t32 import cortex_m_emulator

DOUBLES = tuple(f"d{k}" for k in range(16))
REGISTERS = {f"d{k}": getattr(A, f"UC_ARM_REG_D{k}") for k in range(16)}


def tables(image):
    """cortex_m_emulator's tables of the file's core, with d0-d15."""
    base = cortex_m_emulator.tables(image)
    return dataclasses.replace(base, registers={**base.registers, **REGISTERS})


class Target(cortex_m_emulator.Target):
    """Forms, random states, Unicorn's Cortex-M4 and the model, with d0-d15."""

    tables = staticmethod(tables)
    calls_through = cortex_m4f_model

    def random_state(self, rng, decoded, direction):
        state = super().random_state(rng, decoded, direction)
        state["doubles"] = [rng.getrandbits(64) for _ in DOUBLES]
        return state

    def open_block(self, e, decoded):
        super().open_block(e, decoded)
        for name, value in zip(DOUBLES, self.doubles):
            e.write(name, value)

    def run_emulator(self, decoded, state):
        self.doubles = state["doubles"]
        after = super().run_emulator(decoded, state)
        after.update({name: self.emulation.read(name) for name in DOUBLES})
        return after

    def model_state(self, machine, decoded, state):
        model = super().model_state(machine, decoded, state)
        for name, value in zip(DOUBLES, state["doubles"]):
            model.registers[name] = z3.BitVecVal(value, 64)
        model.registers["fpscr_control"] = z3.BitVecVal(0, 32)  # to nearest, as the check runs
        model.registers["fpscr_flags"] = z3.BitVecVal(0, 8)
        return model

    def differences(self, decoded, state, direction):
        found = super().differences(decoded, state, direction)
        evaluate, stopped, before, emulated, after, _ = self.stepped(decoded, state, direction)
        if stopped:
            return found
        called = after.call_since(before) is not None
        for name in DOUBLES:
            if called and not z3.eq(after.registers[name], before.registers[name]):
                continue  # d0-d7: the routine's to change
            value = evaluate(after.registers[name])
            if value != emulated[name]:
                found.append(f"{name}: Unicorn 0x{emulated[name]:016x}, model "
                             f"{shown(value, after.registers[name])}")
        return found

    def mutations(self):
        def halves_swapped(original):
            def vfp(self_, machine, state, insn, raw):
                if raw & 0xFFF00FD0 == 0xEC500B10:  # VMOV Rt, Rt2, Dm: Rt the high half
                    raw = raw & ~0xFF000 | (raw & 0xF000) << 4 | (raw & 0xF0000) >> 4
                return original(self_, machine, state, insn, raw)
            return vfp

        def single_read_from_the_other_half(original):
            def vfp(self_, machine, state, insn, raw):
                if raw & 0xFFBF0FD0 == 0xEEB00A40:  # VMOV.F32 Sd, Sm: Sm's M bit flipped
                    raw ^= 1 << 5
                return original(self_, machine, state, insn, raw)
            return vfp

        cls = cortex_m4f_model.CortexM4F
        return super().mutations() + [
            ("VMOV.F32 Sd, Sm reads the other single of Sm's doubleword",
             lambda: patch(cls, "vfp", single_read_from_the_other_half),
             ("vmov between singles",
              lambda decoded: decoded.size == 4 and decoded.raw & 0xFFBF0FD0 == 0xEEB00A40)),
            ("VMOV Rt, Rt2, Dm gives Rt the high single (s2m+1) and Rt2 the low one",
             lambda: patch(cls, "vfp", halves_swapped),
             ("vmov of two core registers from a doubleword",
              lambda decoded: decoded.size == 4 and decoded.raw & 0xFFF00FD0 == 0xEC500B10)),
        ]


class Runs(cortex_m_emulator.Runs):
    tables = staticmethod(tables)

    @staticmethod
    def entry_state(rng, x_bits):
        """The registers at the call: x in d0, the others random."""
        entry = {f"r{k}": rng.getrandbits(32) for k in range(13)}
        entry.update({name: rng.getrandbits(64) for name in DOUBLES})
        entry["d0"] = x_bits
        return entry


def run_modes(image, models):
    """(mode, runner, directions, hooked) for core.function_runs.run_all: as
    on the soft-float cores, with x in d0."""
    return cortex_m_emulator.run_modes(image, models, Runs)
