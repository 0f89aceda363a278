#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code proof can fail: broken copies of an architecture's llrint.

    broken_copies.py ARCH PATH [--member NAME] [--debug-file FILE]

PATH (with --member and --debug-file as prove_machine_code.py takes them)
is the shared object or archive of the architecture ARCH; the copies are in
broken_copies_ARCH.py (a '-' in ARCH read as '_'), a table COPIES of Copy.
Each copy is the file with one instruction changed: the old bytes (with
their neighbours where the instruction alone occurs more than once) must
occur exactly once in the file, and the old and new bytes must disassemble
to the texts the table gives, at their address in the file, or the run stops
naming the copy, so that a rebuilt library brings the table up to date and
is never skipped.  For each copy

- prove_machine_code checks the claim that the copy breaks, in the
  directions in order (to nearest first) until a direction refutes it; not
  refuted in any, the copy fails;
- the counterexample is run on the copy: call_llrint.c, built with
  -fno-builtin by the architecture's cross compiler and linked against the
  copy alone (the shared object through its run path, or the archive), runs
  under the architecture's qemu-user with the target's libraries (natively
  through the target's dynamic loader for i386) in the counterexample's
  direction, and must return what the prover said the machine returns
  there, from the copy.  What it sees of the direction and the flags after
  the call is printed beside it.

The cross compiler and the emulator are the CMake toolchain file's
(cmake/TRIPLE.cmake: LLRINT_TRIPLE, LLRINT_QEMU), read from there so that
they are stated once.  Disassembly: capstone, or for an instruction set
that capstone 4 lacks (RISC-V) the cross binutils' objdump through the
model's decoder module.  Exit status 0 when every copy is refuted and
confirmed, 1 otherwise, 2 for an unknown architecture.
"""

import argparse
import io
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import capstone

HERE = pathlib.Path(__file__).resolve().parent

from prover import ROOT, instruction_sets
from prover.core import elf_image
from prover.core import machine_code_proof as prove_machine_code
from prover.core import printing


@dataclass(frozen=True)
class Copy:
    name: str
    fault: str
    old: tuple  # (("hex bytes", "disassembly"), ...), found exactly once in the file
    new: tuple  # as many bytes in all
    claim: str = "result"  # the claim that the fault must break


class StaleCopy(Exception):
    pass


# ---- The toolchain, as CMake has it ----

STATEMENT = re.compile(r"^\s*(?:include\(\$\{CMAKE_CURRENT_LIST_DIR\}/([\w.-]+)\.cmake\)"
                       r"|set\((\w+)\s+([^)]*)\))", re.M)


def toolchain_settings(name, settings=None):
    """{variable: [words]} after the set() and include() lines of
    cmake/NAME.cmake, in their order, ${VARIABLE} replaced by what is set so
    far.  A set() whose value names something unset is skipped: the one that
    matters, the emulator, is set under if(DEFINED LLRINT_QEMU) there, and
    by the file itself where there is no emulator (i686)."""
    settings = {} if settings is None else settings
    text = (ROOT / "cmake" / f"{name}.cmake").read_text()
    for statement in STATEMENT.finditer(text):
        included, variable, value = statement.groups()
        if included:
            toolchain_settings(included, settings)
            continue
        try:
            settings[variable] = [expanded for word in shlex.split(value)
                                  for expanded in expand(word, settings)]
        except KeyError:
            pass
    return settings


def expand(word, settings):
    """The words of one word of a set(), ${VARIABLE} replaced (KeyError: unset)."""
    if "${" not in word:
        return [word]
    parts = re.split(r"\$\{(\w+)\}", word)  # text, name, text, name, ..., text
    if len(parts) == 3 and parts[0] == parts[2] == "":
        return list(settings[parts[1]])  # a list variable on its own
    return ["".join(part if k % 2 == 0 else " ".join(settings[part])
                    for k, part in enumerate(parts))]


def runner(settings):
    """The command that runs a program of the target, before the program:
    CMake's emulator for the toolchain's tests."""
    return settings["CMAKE_CROSSCOMPILING_EMULATOR"]


# ---- Making a copy ----

def code_address(blob, offset, member):
    """The address, as the file's code sees it, of a file offset in its code."""
    base = 0
    if member is not None:
        data = elf_image.archive_members(blob)[member]
        base = blob.index(data)
        blob = data
    for section in elf_image.ElfFile(blob, "the copy").sections:
        start = section.offset + base
        if section.flags & elf_image.SHF_EXECINSTR and start <= offset < start + section.size:
            return section.address + offset - start
    raise StaleCopy(f"the offset 0x{offset:x} is in no code section")


def disassembly(disassembler, data, address):
    """The texts of the instructions in data, by the table's DISASSEMBLER."""
    if callable(disassembler):
        return disassembler(data, address)
    engine = capstone.Cs(*disassembler)
    texts = [f"{i.mnemonic} {i.op_str}".strip() for i in engine.disasm(data, address)]
    if sum(i.size for i in engine.disasm(data, address)) != len(data):
        texts.append("(bytes that do not decode)")
    return texts


def only_occurrence(blob, old, new, name):
    """The offset of old in blob, where it must occur exactly once, to be
    replaced by new of the same length; StaleCopy otherwise."""
    if len(old) != len(new):
        raise StaleCopy(f"{name}: the replacement changes the length")
    found = blob.count(old)
    if found != 1:
        raise StaleCopy(f"{name}: the bytes {old.hex()} occur {found} times, expected "
                        "once; bring the copy up to date with the code")
    return blob.index(old)


def make_copy(copy, blob, disassembler, member):
    """The file with the copy's bytes replaced, checked against the disassembly."""
    old = b"".join(bytes.fromhex(h) for h, _ in copy.old)
    new = b"".join(bytes.fromhex(h) for h, _ in copy.new)
    at = code_address(blob, only_occurrence(blob, old, new, copy.name), member)
    for pairs, data in ((copy.old, old), (copy.new, new)):
        # At their address, so that branch targets read as in the file.
        texts = disassembly(disassembler, data, at)
        if texts != [text for _, text in pairs]:
            raise StaleCopy(f"{copy.name}: at 0x{at:x} the bytes read {texts}, not "
                            f"{[text for _, text in pairs]}")
    return blob.replace(old, new)


# ---- Running a counterexample ----

def build_caller(settings, copy_path, folder):
    caller = folder / "call_llrint"
    # The copy before libm (for fesetround and the flags), which has an
    # llrint of its own: the caller's llrint binds to the first library
    # that defines it, and call_llrint reports which that was.
    compiler = f"{settings['LLRINT_TRIPLE'][0]}-gcc"
    linked = [str(copy_path)]
    if copy_path.suffix != ".a":
        linked.append(f"-Wl,-rpath,{copy_path.parent}")
    subprocess.run([compiler, "-std=c11", "-O2", "-fno-builtin", "-Wall", "-Wextra", "-Werror",
                    "-I", str(ROOT / "include"), str(HERE / "call_llrint.c"),
                    "-o", str(caller), *linked, "-lm", "-ldl"], check=True)
    return caller


def run(settings, caller, x_bits, direction):
    """(result, direction after, flags, library) of one call of the copy's llrint,
    or None when the program does not finish normally (printed as it ended)."""
    done = subprocess.run([*runner(settings), str(caller), f"{x_bits:016X}", direction],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None, f"exit status {done.returncode}: {done.stderr.strip() or 'no message'}"
    line = done.stdout.split()
    return (int(line[0], 16), line[1], line[2], line[3]), None


def refute(copy, architecture, table, blob, member, debug_file, workdir, out=sys.stdout):
    """True when the prover refutes the copy's claim and the run confirms what it said."""
    folder = workdir / copy.name
    folder.mkdir()
    # The shared object keeps its soname, found through the caller's run path.
    path = folder / ("libllrint.a" if member else "libllrint.so.1")
    path.write_bytes(make_copy(copy, blob, table.DISASSEMBLER, member))
    text = io.StringIO()
    found, seconds = prove_machine_code.first_refutation(path, copy.claim, member, debug_file,
                                                         text)
    print(text.getvalue(), end="", file=out)
    if found is None:
        print(f"NOT REFUTED: {copy.name} keeps the claim '{copy.claim}' in every direction "
              f"({seconds:.1f} s of Z3)", file=out)
        return False
    settings = toolchain_settings(architecture.toolchain)
    caller = build_caller(settings, path, folder)
    outcome, ended = run(settings, caller, found.x_bits, found.direction)
    where = f"    run ({found.direction}, x = 0x{found.x_bits:016X})"
    if outcome is None:
        # A caller's register or its floating-point state broken under it
        # can stop the caller itself: that is the fault showing, for the
        # claim that covers it, and a failure for any other.
        confirmed = copy.claim == "abi"
        print(f"{where}: the program stops after the call, {ended}", file=out)
    else:
        got, after, flags, library = outcome
        from_copy = pathlib.Path(library) == (caller if member else path)
        confirmed = got == found.returned and from_copy
        print(f"{where}: returns {printing.integer_text(printing.signed(got))} "
              f"(0x{got:016X}) from {library}; direction after the call: {after}; "
              f"flags: {flags}"
              f"{'' if got == found.returned else f'; the prover said 0x{found.returned:016X}'}"
              f"{'' if from_copy else '; NOT the copy'}", file=out)
    print(f"refuted: {copy.claim} {found.direction}, in {seconds:.1f} s of Z3; "
          f"{'confirmed' if confirmed else 'NOT CONFIRMED'} by the run", file=out)
    return confirmed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("architecture",
                        help=f"one of {', '.join(instruction_sets.architecture_names())}")
    elf_image.add_file_arguments(parser)
    args = parser.parse_args()
    try:
        entry, architecture = instruction_sets.of_architecture(args.architecture)
    except instruction_sets.Unknown as error:
        print(f"no broken copies: {error}")
        return 2
    table = entry.module(architecture.broken_copies)
    blob = pathlib.Path(args.path).read_bytes()
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        for copy in table.COPIES:
            print(f"== {copy.name}: {copy.fault}")
            try:
                if not refute(copy, architecture, table, blob, args.member, args.debug_file,
                              pathlib.Path(directory)):
                    failures.append(copy.name)
            except (StaleCopy, prove_machine_code.NotModelled, elf_image.ElfError,
                    subprocess.CalledProcessError) as error:
                print(f"FAILED: {error}")
                failures.append(copy.name)
    if failures:
        print(f"FAILED: not refuted and confirmed: {', '.join(failures)}")
        return 1
    print(f"all {len(table.COPIES)} broken {args.architecture} copies refuted, "
          "each confirmed by a run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
