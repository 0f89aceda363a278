# SPDX-License-Identifier: MIT
"""The LLVM IR that Clang 14 emits for the library source, per target.

The options are those of the library's own build (cmake/llrint_library.cmake:
C++20 without extensions, no exceptions or RTTI, position-independent, hidden
visibility, -O2 as in RelWithDebInfo, without -g, which adds debug records
but changes no code) and of the armel toolchain files.  Only the IR is
produced here: the back end that turns it into machine code is not part of
what the proof covers.
"""

import pathlib
import shutil
import subprocess

from llvm_ir import IRError

COMPILER = "clang++-14"

LANGUAGE_OPTIONS = ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fPIC",
                    "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-O2", "-DNDEBUG",
                    "-Wall", "-Wextra", "-pedantic"]

TARGETS = {
    # Debian armel, as cmake/arm-linux-gnueabi-clang.cmake builds it.
    "armel": ["--target=arm-linux-gnueabi", "-march=armv5te", "-mfloat-abi=soft",
              "-mlittle-endian"],
    "x86-64": ["--target=x86_64-linux-gnu"],
}


def emit_ir(source, target, include_dir, warnings_are_errors=True):
    """Returns the text of the IR for one target."""
    if shutil.which(COMPILER) is None:
        raise IRError(f"{COMPILER} is not installed (Debian package clang-14)")
    command = [COMPILER, *TARGETS[target], *LANGUAGE_OPTIONS,
               *(["-Werror"] if warnings_are_errors else []),
               "-I", str(include_dir), "-S", "-emit-llvm", "-o", "-", str(source)]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        raise IRError(f"{' '.join(command)} failed:\n{run.stderr}")
    return run.stdout


def include_dir_of(source):
    return pathlib.Path(source).resolve().parent.parent / "include"
