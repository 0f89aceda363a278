# SPDX-License-Identifier: MIT
"""Bare-metal Cortex-M Thumb code under the soft-float AAPCS, for symbolic_machine.

t32.thumb1_model's model (t32.model's decoder and semantics, the file's
.ARM.attributes deciding the forms), for the M profile's files of
arm-none-eabi (elf_image.Image.bare_metal_eabi):

- Which forms.  ARMv6-M and ARMv6S-M (Cortex-M0, M0+, M1): Thumb-1 and,
  of the 32-bit forms, the BL that llrint's calls are (ARMv6-M's others,
  MSR, MRS and the barriers, are not in the code and stop as not
  modelled); any Thumb-2 form is refused by name.  ARMv7-M (Tag_CPU_arch
  v7 with the M profile: Cortex-M3), ARMv7E-M and ARMv8-M Mainline
  (Cortex-M33): Thumb-2, as t32.model decodes it.  ARMv8-M Baseline, whose
  Thumb-2 is a few forms only, and any A- or R-profile file are refused.
- Calls.  BL to the run-time ABI's __aeabi_dadd or __aeabi_dsub (the only
  names of the routines in ARMv6-M's libgcc, and the ones the source calls
  on bare-metal EABI: symbolic_machine.platform_routines), the doubles in
  r0:r1 and r2:r3 (the bias first), the result in r0:r1, as armel's calls
  (a32.model.soft_float_call).  The routines are Thumb code as the
  processor has no other state: BLX (immediate) is undefined on the M
  profile and refused.
- A firmware image (an executable) that links llrint holds libgcc's
  routines: a call of them is taken as the IEEE operation, a dependency
  that t32.cortex_m_support_routines proves on llrint's arguments, to
  nearest (own_routines_proved_by).
- The convention, the return (BX LR or a pop of pc, to lr's address, whose
  bit 0 is set: an M-profile caller is Thumb code) and the floating-point
  state (none) are thumb1_model's.

Assumptions: thumb1_model's; libgcc's routines for these cores round to
nearest only, so the proof in another direction is a proof of the code
given an addition and subtraction that round in that direction.
"""

from prover.a32.model import file_architecture
from prover.core.symbolic_machine import NotModelled
from prover.t32.model import FLAGS, NAMES  # noqa: F401 (the checks take them from here)
from prover.t32.thumb1_model import ArmThumb1

# Tag_CPU_arch values of the M profile that the model takes: ARMv6-M,
# ARMv6S-M, ARMv7E-M, ARMv8-M Mainline, and ARMv7 with the M profile.
ARMV7, ARMV6_M, ARMV6S_M, ARMV7E_M, ARMV8_M_MAIN = 10, 11, 12, 13, 17
TAKEN = {ARMV6_M, ARMV6S_M, ARMV7, ARMV7E_M, ARMV8_M_MAIN}


def m_profile_architecture(elf):
    """(Tag_CPU_arch, its text) of a Cortex-M file the model takes, or why not."""
    arch, text, m_profile = file_architecture(elf)
    if not m_profile or arch not in TAKEN:
        return None, (f"the file's Tag_CPU_arch is {text}"
                      f"{'' if m_profile else ' (not the M profile)'}: not a Cortex-M "
                      "architecture modelled (ARMv6-M, ARMv7-M, ARMv7E-M, ARMv8-M Mainline)")
    return arch, text


class CortexMThumb(ArmThumb1):
    name = "Cortex-M Thumb (bare-metal EABI, soft float)"
    # A firmware image's own __aeabi_dadd and __aeabi_dsub (its libgcc's,
    # linked in) are proved on llrint's arguments by this program
    # (symbolic_machine.call).
    own_routines_proved_by = {"executable": "python3 -m prover.t32.cortex_m_support_routines"}

    def entry(self, machine, state):
        arch, why = m_profile_architecture(machine.image.elf)
        if arch is None:
            raise NotModelled(f"0x{machine.function.address:x}", why)
        super().entry(machine, state)

    def branch_with_link(self, machine, state, insn, raw, in_it):
        if not raw & 0x1000:
            self.fail(insn, "BLX (immediate) is undefined on the M profile (no ARM state)")
        return super().branch_with_link(machine, state, insn, raw, in_it)

    def interworks(self, machine, insn, callee, exchange):
        """A BL without a relocation reaches Thumb code, the only code there is."""


Model = CortexMThumb
