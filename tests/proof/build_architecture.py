# SPDX-License-Identifier: MIT
"""Which architecture of the prover's table a build's code is for.

    build_architecture.py FILE

FILE is an object, archive of one member or linked file that the build's
compiler made.  Prints the first architecture of the instruction set that
its ELF header decides (prover/core/instruction_sets.py: amd64, i386, armel,
armhf, arm64, ppc64el, s390x, riscv64, mips64el or mipsel), by which the
build's tests pick their programs, and the set's name; or the prover's
refusal, and exits 2.
"""

import sys

from prover.core import elf_image, instruction_sets
from prover.core.elf_error import ElfError


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        entry = instruction_sets.of_file(elf_image.load_image(sys.argv[1]))
    except (instruction_sets.Unknown, ElfError) as error:
        print(f"NOT MODELLED: {error}")
        return 2
    print(next(iter(entry.architectures)), entry.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
