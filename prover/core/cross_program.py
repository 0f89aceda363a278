# SPDX-License-Identifier: MIT
"""A C program of an instruction set's folder, built by the file's cross
compiler and run under its qemu-user: one process, asked a line at a time.

The emulator targets that qemu-user runs (MIPS, Power) keep a program of
their own (a stub runner, or a caller of llrint that sets the floating-point
control register around the call); the toolchain, its compiler and its
emulator, is the one cmake/TRIPLE.cmake names for the file's architecture
(core.broken_copies reads it).  The program must print one line for each
line it reads and flush it.
"""

import pathlib
import subprocess
import tempfile

from prover import ROOT
from prover.core import broken_copies
from prover.core import instruction_sets
from prover.core.emulation import EmulatorStopped


class CrossProgram:
    """source (a path) built with -fno-builtin against the library's header and
    the linked arguments, running under the toolchain's emulator."""

    def __init__(self, image, source, *linked):
        architecture, = instruction_sets.of_file(image).architectures
        settings = broken_copies.toolchain_settings(instruction_sets.toolchain(architecture))
        self.folder = tempfile.TemporaryDirectory()
        program = pathlib.Path(self.folder.name) / pathlib.Path(source).stem
        subprocess.run([f"{settings['LLRINT_TRIPLE'][0]}-gcc", "-std=c11", "-O2",
                        "-fno-builtin", "-Wall", "-Wextra", "-Werror", "-I",
                        str(ROOT / "include"), str(source), "-o", str(program), *linked],
                       check=True)
        self.process = subprocess.Popen([*broken_copies.runner(settings), str(program)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        """The words of the program's line for one line of input."""
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise EmulatorStopped("the program under qemu ended") from None
        answer = self.process.stdout.readline()
        if not answer:
            raise EmulatorStopped("the program under qemu ended")
        return answer.split()
