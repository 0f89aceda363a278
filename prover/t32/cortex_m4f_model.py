# SPDX-License-Identifier: MIT
"""Cortex-M4F Thumb-2 code under the hard-float AAPCS, doubles by soft-float calls.

The file of arm-none-eabi with -mfpu=fpv4-sp-d16 -mfloat-abi=hard
(elf_image.Image.bare_metal_eabi and arm_hard_float; Tag_CPU_arch ARMv7E-M,
or ARMv8-M Mainline with an FPU): t32.model's decoder and semantics, with
what differs:

- The FPU has singles only (FPv4-SP): of t32.model's VFP forms, the moves
  VMOV Rt, Rt2, Dm (two singles, s2m and s2m+1), VMOV Rt, Sn, VMOV.F32
  between singles (an unoptimised build's moves of a double, a half at a
  time) and VLDR and VSTR of a doubleword (two singles) are taken; VMOV.F64, VADD.F64 and VSUB.F64, which
  FPv4-SP lacks, are refused by name.
- Calls.  The double additions are calls of the run-time ABI's __aeabi_dadd
  and __aeabi_dsub (symbolic_machine.platform_routines), which the source
  declares with the base procedure-call standard: their doubles in r0:r1
  and r2:r3 (the bias first), the result in r0:r1, as armel's
  (a32.model.soft_float_call), by BL (BLX is undefined on the M profile).
  Across the call the VFP variant's caller-saved state is the routine's as
  well: d0-d7 (s0-s15) and FPSCR's cumulative bits become unknown; FPSCR's
  control bits and d8-d15 must be kept.
- The convention (the VFP variant): x arrives in d0 (s0 the low word, s1
  the high one), the result (a long long, no float) in r0:r1; r4-r11, sp and
  d8-d15 callee-saved, FPSCR's control bits as at entry; the return is BX LR
  or a pop of pc to lr's address (bit 0 set: the M profile has Thumb code
  only).
- Status flags: the operations are the routines' (libgcc's core-register
  code, which neither reads nor writes FPSCR), so the flags claim is the
  IEEE operations' alone and FPSCR's cumulative bits are not claimed.

Assumptions: t32.model's (FPSCR's RMode at entry is the proof's direction,
which no instruction here reads); libgcc's routines round to nearest only,
so the proof in another direction is a proof of the code given an addition
and subtraction that round in that direction.
"""

import z3

from prover.a32.model import soft_float_call
from prover.core.symbolic_machine import NotModelled
from prover.t32 import model as t32
from prover.t32 import cortex_m_model
from prover.t32.cortex_m_model import ARMV7E_M, ARMV8_M_MAIN, m_profile_architecture
# FLAGS and NAMES: the checks take them from here.
from prover.t32.model import FLAGS, NAMES, called_routine, field, is_call  # noqa: F401

# The VFP variant's registers that a call may change beyond the core's.
CALL_CLOBBERED_DOUBLES = tuple(f"d{k}" for k in range(8))


class CortexM4F(t32.ArmT32):
    name = "Cortex-M4F T32 with FPv4-SP (hard float, bare-metal EABI)"
    status_flags_claim = None  # the routines keep no FPSCR flags
    # A firmware image's own __aeabi_dadd/__aeabi_dsub: libgcc's Thumb-2
    # assembly, as on the M3 (core-register code under any float ABI).
    own_routines_proved_by = cortex_m_model.CortexMThumb.own_routines_proved_by

    def entry(self, machine, state):
        arch, why = m_profile_architecture(machine.image.elf)
        if arch not in (ARMV7E_M, ARMV8_M_MAIN):
            raise NotModelled(f"0x{machine.function.address:x}",
                              why if arch is None else "a hard-float file of the M profile "
                              "without an FPU architecture (ARMv7E-M, ARMv8-M Mainline)")
        super().entry(machine, state)

    def execute(self, machine, state, insn, in_it):
        if insn.size == 4 and is_call(insn.raw):
            return self.branch_with_link(machine, state, insn, insn.raw, in_it)
        return super().execute(machine, state, insn, in_it)

    def vfp(self, machine, state, insn, raw):
        if raw & 0xFFB00F10 == 0xEE300B00 or raw & 0xFFBF0FD0 == 0xEEB00B40:
            self.fail(insn, "a double-precision VFP operation (VADD/VSUB/VMOV.F64): "
                      "FPv4-SP has singles only")
        return super().vfp(machine, state, insn, raw)

    def branch_with_link(self, machine, state, insn, raw, in_it):
        if not field(raw, 12, 12):
            self.fail(insn, "BLX (immediate) is undefined on the M profile (no ARM state)")
        callee, _, where = called_routine(self, machine, state, insn, raw, in_it)
        if callee.local and not machine.is_routine(callee):
            # A function of the file itself (an unoptimised build's helpers):
            # entered, as thumb1_model enters one.
            pushed = z3.simplify(machine.runtime(insn.address + 4) | 1)
            state.registers["lr"] = pushed
            return [machine.enter(state, callee, insn.address + 4, pushed, where, thumb=True)]
        soft_float_call(machine, state, callee, where)
        r = state.registers
        for name in CALL_CLOBBERED_DOUBLES:
            r[name] = machine.fresh(f"{name}_after_{callee.names[0]}", 64)
        r["fpscr_flags"] = machine.fresh(f"fpscr_flags_after_{callee.names[0]}", 8)
        state.pc += 4
        return [state]


Model = CortexM4F
