# SPDX-License-Identifier: MIT
"""The proofs of llrint: its IR and its machine code, against its contract.

Run from the top of the source tree (or with it on PYTHONPATH):

    python3 -m prover.machine_code FILE [--member NAME] [--debug-file FILE]

docs/verification.md maps the package: a core that knows no instruction
set, one folder per instruction set, and the table that registers them
(core/instruction_sets.py).
"""

import pathlib

PACKAGE = pathlib.Path(__file__).resolve().parent
ROOT = PACKAGE.parent  # the source tree: include/, src/, tests/
