# SPDX-License-Identifier: MIT
"""MIPS32R2 O32 FPXX code (Debian mipsel): mips.model's O32, as this ELF
class's Model (core.machine_code_proof.MODELS picks a MIPS model by ELF class).
mips.model's docstring states what is modelled and assumed."""

from prover.mips.model import O32

Model = O32
