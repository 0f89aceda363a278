#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code proof can fail: broken copies of an architecture's llrint.

    python3 -m prover.core.broken_copies ARCH PATH [--member NAME] [--debug-file FILE]

PATH (with --member and --debug-file as the proof takes them) is the shared
object or archive of the architecture ARCH; the copies are in the module
that instruction_sets names for ARCH, a table COPIES of Copy with the
DISASSEMBLER that reads them, and where the architecture runs a
counterexample its own way, the CALLER that does it.  Each copy is the file
with one instruction changed (or a few, for a copy whose fault needs
them): the old bytes (with their neighbours where the instruction alone
occurs more than once) must occur exactly once in the file, and the old and
new bytes must disassemble to the texts the table gives, at their address
in the file, or the run stops naming the copy, so that a rebuilt library
brings the table up to date and is never skipped.  For each copy

- the proof checks the claim that the copy breaks, in the caller's
  directions in order (to nearest first) until a direction refutes it; not
  refuted in any, the copy fails;
- the counterexample is run on the copy by the caller, in the
  counterexample's direction, and must return what the prover said the
  machine returns there, from the copy.  A copy that clobbers a
  callee-saved register must be seen to change it, by a caller that
  watches them.  A copy whose result depends on where it is loaded runs at
  another base than the counterexample's: it must return what the machine
  returns at the base the run reports (llrint's address less its link
  address), and that must not be llrint's result.

The callers: by default CallLlrint, call_llrint.c built with -fno-builtin by
the architecture's cross compiler and linked against the copy alone (the
shared object through its run path, or the archive), run under the
architecture's qemu-user with the target's libraries (natively through the
target's dynamic loader for i386); what it sees of the direction and the
flags after the call is printed beside the result.  armel's watches r4-r11
and sp (armel_call_checked.c under qemu-arm), amd64's the callee-saved
registers and MXCSR (the copy called natively with ctypes).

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

from prover import ROOT
from prover.core import elf_image
from prover.core import instruction_sets
from prover.core import machine_code_proof as prove_machine_code
from prover.core import printing

HERE = pathlib.Path(__file__).resolve().parent


@dataclass(frozen=True)
class Copy:
    name: str
    fault: str
    old: tuple  # (("hex bytes", "disassembly"), ...), found exactly once in the file
    new: tuple  # as many bytes in all
    claim: str = "result"  # the claim that the fault must break
    clobbers: str = None  # a callee-saved register the run must see changed
    further: tuple = ()  # more (old, new) pairs of the same copy, each as old and new
    moves: bool = False  # its result depends on where the file is loaded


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
    for old_pairs, new_pairs in ((copy.old, copy.new),) + copy.further:
        old = b"".join(bytes.fromhex(h) for h, _ in old_pairs)
        new = b"".join(bytes.fromhex(h) for h, _ in new_pairs)
        at = code_address(blob, only_occurrence(blob, old, new, copy.name), member)
        for pairs, data in ((old_pairs, old), (new_pairs, new)):
            # At their address, so that branch targets read as in the file.
            texts = disassembly(disassembler, data, at)
            if texts != [text for _, text in pairs]:
                raise StaleCopy(f"{copy.name}: at 0x{at:x} the bytes read {texts}, not "
                                f"{[text for _, text in pairs]}")
        blob = blob.replace(old, new)
    return blob


# ---- Running a counterexample ----

@dataclass(frozen=True)
class Call:
    """What a caller saw of one call of the copy's llrint."""
    result: int = None  # 64-bit pattern; None when the program stopped
    library: str = None  # the file that holds the llrint called
    from_copy: bool = False  # that file is the copy (or the program linked with it)
    address: int = None  # llrint's address, where the caller reports it
    changed: tuple = None  # the callee-saved registers changed; None: not watched
    state: str = ""  # what else it saw after the call (direction, flags)
    flags: frozenset = None  # the exception flags the call raised; None: not watched
    stopped: str = None  # how the program ended, when it did not finish normally


class CallLlrint:
    """call_llrint.c linked against the copy, run by the toolchain's emulator
    in any direction; it watches no callee-saved register."""

    where = "call_llrint"  # how the run is named in the report
    directions = None  # those the run can set: every one, to nearest first

    def __init__(self, architecture, copy_path, folder, member):
        self.settings = toolchain_settings(architecture.toolchain)
        self.program = folder / "call_llrint"
        self.called_file = self.program if member else copy_path
        # The copy before libm (for fesetround and the flags), which has an
        # llrint of its own: the caller's llrint binds to the first library
        # that defines it, and call_llrint reports which that was.
        compiler = f"{self.settings['LLRINT_TRIPLE'][0]}-gcc"
        linked = [str(copy_path)]
        if not member:
            linked.append(f"-Wl,-rpath,{copy_path.parent}")
        subprocess.run([compiler, "-std=c11", "-O2", "-fno-builtin", "-Wall", "-Wextra",
                        "-Werror", "-I", str(ROOT / "include"), str(HERE / "call_llrint.c"),
                        "-o", str(self.program), *linked, "-lm", "-ldl"], check=True)

    def call(self, x_bits, direction):
        done = subprocess.run([*runner(self.settings), str(self.program), f"{x_bits:016X}",
                               direction], capture_output=True, text=True)
        if done.returncode != 0:
            return Call(stopped=f"exit status {done.returncode}: "
                                f"{done.stderr.strip() or 'no message'}")
        result, after, flags, library = done.stdout.split()
        return Call(int(result, 16), library, pathlib.Path(library) == self.called_file,
                    state=f"direction after the call: {after}; flags: {flags}",
                    flags=frozenset() if flags == "none" else frozenset(flags.split(",")))


def refute(copy, architecture, table, blob, member, debug_file, workdir, out=sys.stdout):
    """True when the prover refutes the copy's claim and the run confirms what it said."""
    folder = workdir / copy.name
    folder.mkdir()
    # The shared object keeps its soname, found through the caller's run path.
    path = folder / ("libllrint.a" if member else "libllrint.so.1")
    path.write_bytes(make_copy(copy, blob, table.DISASSEMBLER, member))
    caller_class = getattr(table, "CALLER", CallLlrint)
    text = io.StringIO()
    found, seconds = prove_machine_code.first_refutation(path, copy.claim, member, debug_file,
                                                         text, caller_class.directions)
    print(text.getvalue(), end="", file=out)
    if found is None:
        print(f"NOT REFUTED: {copy.name} keeps the claim '{copy.claim}' in every direction "
              f"({seconds:.1f} s of Z3)", file=out)
        return False
    caller = caller_class(architecture, path, folder, member)
    call = caller.call(found.x_bits, found.direction)
    confirmed = confirms(copy, found, call, path, member, debug_file, caller.where, out)
    print(f"refuted: {copy.claim} {found.direction}, in {seconds:.1f} s of Z3; "
          f"{'confirmed' if confirmed else 'NOT CONFIRMED'} by the run ({caller.where})", file=out)
    return confirmed


def confirms(copy, found, call, path, member, debug_file, where, out):
    """True when the call did what the prover said the copy does (printed)."""
    run = f"    {where} ({found.direction}, x = 0x{found.x_bits:016X}"
    if call.stopped is not None:
        # A caller's register or its floating-point state broken under it
        # can stop the caller itself: that is the fault showing, for the
        # claim that covers it, and a failure for any other, or where the
        # register the copy clobbers must be seen changed.
        print(f"{run}): the program stops after the call, {call.stopped}", file=out)
        return copy.claim == "abi" and copy.clobbers is None
    said, confirmed = found.returned, True
    if copy.moves:
        if call.address is None:
            raise StaleCopy(f"{copy.name}: the caller reports no address to find the base at")
        # Loaded elsewhere than the counterexample's base: what the machine
        # returns at the base the run found, which must be wrong.
        said, base = prove_machine_code.returned_at(path, found.x_bits, found.direction,
                                                    call.address, member, debug_file)
        run += f", loaded at base 0x{base:x}"
        if call.result == prove_machine_code.expected_value(found.x_bits, found.direction):
            print(f"    NOT CONFIRMED: llrint's own result at base 0x{base:x}", file=out)
            confirmed = False
    said_text = "unknown" if said is None else f"0x{said:016X}"
    changed = ("" if call.changed is None
               else f"; callee-saved changed: {', '.join(call.changed) or 'none'}")
    print(f"{run}): returns {printing.integer_text(printing.signed(call.result))} "
          f"(0x{call.result:016X}) from {call.library}"
          f"{'; ' + call.state if call.state else ''}{changed}"
          f"{'' if call.result == said else f'; the prover said {said_text}'}"
          f"{'' if call.from_copy else '; NOT the copy'}", file=out)
    confirmed = confirmed and call.result == said and call.from_copy
    if copy.claim == "flags":
        # The result is the contract's: the flags the run saw must not be.
        allowed = prove_machine_code.expected_flags(found.x_bits, found.direction)
        if call.flags is None or call.flags == allowed:
            seen = ("does not watch the flags" if call.flags is None
                    else "raised the flags the contract allows")
            print(f"    NOT CONFIRMED: the run {seen}", file=out)
            confirmed = False
    if copy.clobbers and copy.clobbers not in (call.changed or ()):
        print(f"    NOT CONFIRMED: {copy.clobbers} is as before the call"
              f"{'' if call.changed is not None else ' (the caller does not watch it)'}",
              file=out)
        confirmed = False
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
                    subprocess.CalledProcessError, OSError) as error:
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
