# SPDX-License-Identifier: MIT
"""The ARM processor in Unicorn: the tables of emulation.Emulation.

The ARM926 (ARMv5TE, the baseline of Debian's armel): LDRD, BLX and
interworking loads of pc are there, as the armel code assumes; armhf's
Thumb-2 with VFP runs on a Cortex-A9 (t32.emulator).  Unicorn starts it in
a privileged mode; the code here reads no mode-dependent state.
"""

from unicorn import UC_ARCH_ARM, UC_MODE_ARM, Uc
from unicorn import arm_const as A

from prover.core.emulation import EmulatorTables

ARM_REGISTERS = {**{f"r{k}": getattr(A, f"UC_ARM_REG_R{k}") for k in range(13)},
                 "sp": A.UC_ARM_REG_SP, "lr": A.UC_ARM_REG_LR, "pc": A.UC_ARM_REG_PC,
                 "cpsr": A.UC_ARM_REG_CPSR}
# N Z C V in CPSR's bits 31..28; T (Thumb state) in bit 5.
ARM_FLAG_BITS = {"n": 1 << 31, "z": 1 << 30, "c": 1 << 29, "v": 1 << 28}
ARM_THUMB_BIT = 1 << 5
BX_LR = bytes.fromhex("1eff2fe1")
THUMB_BX_LR = bytes.fromhex("7047")  # the 16-bit Thumb encoding


def engine(cpu=A.UC_CPU_ARM_926):
    uc = Uc(UC_ARCH_ARM, UC_MODE_ARM)
    uc.ctl_set_cpu_model(cpu)
    return uc


EMULATOR = EmulatorTables(engine=engine, registers=ARM_REGISTERS, flag_bits=ARM_FLAG_BITS,
                          flag_register="cpsr", pc="pc", stack_top=0x7FF08000,
                          landing=0x7FE00000, return_instruction=BX_LR)


def thumb(e):
    """The processor is in Thumb state (after an interworking branch)."""
    return bool(e.read("cpsr") & ARM_THUMB_BIT)
