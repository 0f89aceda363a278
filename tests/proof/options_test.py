#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The prover compiles src/llrint.cpp with the options of the library's build.

Its command for each target (compile_ir.command, from the options file that
the CMake build wrote) is set against the command that CMake itself writes
for the llrint object (compile_commands.json):

  x86-64  this build's own command, with --target=x86_64-linux-gnu added;
  armel   the command of a fresh configure with the armel toolchain file
          (cmake/arm-linux-gnueabi-clang.cmake), given this build's type,
          CMAKE_CXX_FLAGS and library options.

Both lose what only says where files go (-I, -o, -c, the source, the
dependency files), the prover's loses -S -emit-llvm and its -g0; what is
left must be the same options in the same order.  Exit status 0 when both
targets match.
"""

import argparse
import json
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.ir import compile_ir  # noqa: E402

SOURCE = "src/llrint.cpp"


def library_command(compile_commands, source):
    """argv of CMake's command for the llrint target's object of SOURCE."""
    entries = json.loads(pathlib.Path(compile_commands).read_text())
    for entry in entries:
        if (pathlib.Path(entry["file"]).resolve() == source.resolve()
                and "/llrint.dir/" in "/" + entry.get("output", entry["command"])):
            return shlex.split(entry["command"])
    raise SystemExit(f"FAILED: no command for the llrint target's {SOURCE} in {compile_commands}")


def without_places(argv, source):
    """The options of a compiler command, without the paths of its inputs and outputs."""
    kept, skip = [], False
    paired = {"-o", "-c", "-I", "-MT", "-MF", "-MQ"}
    for arg in argv[1:]:
        if skip:
            skip = False
            continue
        if arg in paired:
            skip = True
            continue
        if arg.startswith("-I") or arg in ("-MD", "-MMD", str(source)):
            continue
        kept.append(arg)
    return kept


def prover_options(options, target, source, root):
    argv = compile_ir.command(options, source, target, root / "include")
    kept = without_places(argv, source)
    for added in ("-S", "-emit-llvm", *compile_ir.PROOF_OPTIONS):
        kept.remove(added)
    return kept


def armel_command(cmake, root, toolchain, cache, cxx_flags, workdir):
    """CMake's command for the llrint object in a configure for armel.  This
    build's CMAKE_CXX_FLAGS go in as CXXFLAGS, which CMake appends to the
    toolchain file's CMAKE_CXX_FLAGS_INIT (a -DCMAKE_CXX_FLAGS would replace
    them)."""
    build = pathlib.Path(workdir) / "armel"
    definitions = [f"-D{entry}" for entry in cache]
    subprocess.run([cmake, "-S", str(root), "-B", str(build), "--toolchain", str(toolchain),
                    "-DBUILD_TESTING=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *definitions],
                   check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, "CXXFLAGS": cxx_flags})
    return library_command(build / "compile_commands.json", root / SOURCE)


def compare(target, prover, cmake):
    print(f"{target}:\n    prover: {shlex.join(prover)}\n    CMake:  {shlex.join(cmake)}")
    if prover == cmake:
        print(f"ok    {target}: the prover's options are the build's")
        return True
    print(f"FAIL  {target}: only the prover's: {[o for o in prover if o not in cmake]}, "
          f"only CMake's: {[o for o in cmake if o not in prover]}, or another order")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--options", required=True)
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--armel-toolchain", required=True)
    parser.add_argument("--cxx-flags", default="", help="this build's CMAKE_CXX_FLAGS")
    parser.add_argument("--cache", nargs="*", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()
    root = args.source_dir.resolve()
    source = root / SOURCE
    if not pathlib.Path(args.compile_commands).is_file():
        print(f"FAILED: {args.compile_commands} does not exist: configure with "
              "CMAKE_EXPORT_COMPILE_COMMANDS=ON (the proof preset sets it)")
        return 1
    options = compile_ir.read_options(args.options)

    host = library_command(args.compile_commands, source)
    matched = compare("x86-64", prover_options(options, "x86-64", source, root),
                      [options.triples["x86-64"], *without_places(host, source)])
    if pathlib.Path(host[0]).resolve() != pathlib.Path(options.compiler).resolve():
        print(f"FAIL  the prover's compiler {options.compiler} is not the build's {host[0]}")
        matched = False
    with tempfile.TemporaryDirectory() as workdir:
        armel = armel_command(args.cmake, root, args.armel_toolchain, args.cache,
                              args.cxx_flags, workdir)
    matched &= compare("armel", prover_options(options, "armel", source, root),
                       without_places(armel, source))
    if pathlib.Path(armel[0]).resolve() != pathlib.Path(options.compiler).resolve():
        print(f"FAIL  the prover's compiler {options.compiler} is not armel's {armel[0]}")
        matched = False
    return 0 if matched else 1


if __name__ == "__main__":
    sys.exit(main())
