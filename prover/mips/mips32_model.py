# SPDX-License-Identifier: MIT
"""MIPS32R2 O32 FPXX code (Debian mipsel): mips_model's O32, as this ELF
class's Model (prove_machine_code.MODELS picks a MIPS model by ELF class).
mips_model's docstring states what is modelled and assumed."""

from prover.mips.model import O32

Model = O32
