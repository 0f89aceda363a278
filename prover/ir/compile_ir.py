# SPDX-License-Identifier: MIT
"""The LLVM IR that Clang 14 emits for the library source, per target.

The compiler and its options come from the CMake build (tests/proof/
CMakeLists.txt writes them to llrint_compile_options.txt when the proof
build is configured): the llrint target's own options, definitions,
language standard, position-independence and visibility, CMAKE_CXX_FLAGS
and those of the build type (-O2 in RelWithDebInfo), and per target the
flags of its toolchain file.  Here only -g0 is added after them: debug
records change no code, and the proof reads the IR without them.  Only the
IR is produced: the back end that turns it into machine code is not part of
what the proof covers.
"""

import pathlib
import shutil
import subprocess
from dataclasses import dataclass, field

from prover import ROOT
from prover.ir.llvm_ir import IRError

# Where the proof preset (cmake --preset proof) writes the options.
DEFAULT_OPTIONS = ROOT / "build" / "proof" / "tests" / "proof" / "llrint_compile_options.txt"
TARGETS = ("armel", "x86-64")
# Added to the build's options: the same code without debug records.
PROOF_OPTIONS = ["-g0"]


@dataclass
class CompileOptions:
    compiler: str
    triples: dict = field(default_factory=dict)       # target: its --target= option
    definitions: list = field(default_factory=list)
    target_flags: dict = field(default_factory=dict)  # target: its toolchain file's flags
    language: list = field(default_factory=list)

    def language_options(self, warnings_are_errors=True):
        """The build's options for the library; a broken variant may warn."""
        return [option for option in self.language
                if warnings_are_errors or option != "-Werror"] + PROOF_OPTIONS


def read_options(path=None):
    """The options file that the CMake build wrote."""
    path = pathlib.Path(path or DEFAULT_OPTIONS)
    if not path.is_file():
        raise IRError(f"{path} does not exist: configure the proof build first "
                      "(cmake --preset proof), or give --options FILE")
    options = CompileOptions(compiler="")
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line:
            continue
        key, _, value = line.partition("\t")
        kind, _, target = key.partition(":")
        if kind == "compiler":
            options.compiler = value
        elif kind == "triple" and target in TARGETS:
            options.triples[target] = value
        elif kind == "definition":
            options.definitions.append(value)
        elif kind == "target" and target in TARGETS:
            options.target_flags.setdefault(target, []).append(value)
        elif kind == "language":
            options.language.append(value)
        else:
            raise IRError(f"{path}:{number}: unknown line {line!r}")
    missing = [t for t in TARGETS if t not in options.triples]
    if not options.compiler or missing:
        raise IRError(f"{path}: no compiler or no flags for {', '.join(missing)}")
    return options


def command(options, source, target, include_dir, warnings_are_errors=True):
    """The compiler's command line that writes the IR of one target to stdout,
    its options in the order of CMake's command for the library object."""
    return [options.compiler, options.triples[target], *options.definitions,
            *options.target_flags.get(target, []), *options.language_options(warnings_are_errors),
            "-I", str(include_dir), "-S", "-emit-llvm", "-o", "-", str(source)]


def emit_ir(options, source, target, include_dir, warnings_are_errors=True):
    """Returns the text of the IR for one target."""
    if shutil.which(options.compiler) is None:
        raise IRError(f"{options.compiler} is not installed (Debian package clang-14)")
    run_command = command(options, source, target, include_dir, warnings_are_errors)
    run = subprocess.run(run_command, capture_output=True, text=True)
    if run.returncode != 0:
        raise IRError(f"{' '.join(run_command)} failed:\n{run.stderr}")
    return run.stdout


def include_dir_of(source):
    return pathlib.Path(source).resolve().parent.parent / "include"
