# SPDX-License-Identifier: MIT
"""Proves llrint in a shared object, an archive's object or an object file.

    python3 -m prover.machine_code PATH [--member NAME] [--debug-file FILE]
                                        [--direction D]... [--claim C]...

Every claim in every rounding direction (core/machine_code_proof.py says
which, and how); exit status 0 proved, 1 a counterexample, 2 something not
modelled.
"""

import sys

from prover.core.machine_code_proof import main

if __name__ == "__main__":
    sys.exit(main())
