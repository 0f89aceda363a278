#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The prover reads a file as the linker and the loader do: broken amd64 files.

    loader_broken_files.py ROOT

ROOT is where the amd64 packages are unpacked (dpkg-deb -x, as
unpack_packages.sh does).  Each case below is made from the shipped
libllrint.so.1 or the llrint.cpp.o of libllrint.a, by the build (a link with
other flags or another object), objcopy, ar or a byte patch, so that what a
program that links it runs is not what the bytes the prover used to read
say: the table is read where the file is linked, not where it is loaded,
or at the distance from the code that the prover's placement gives it
(addresses as constants), another llrint binds (which symbol), other bytes
are mapped or relocated (what the loader reads), or the table is split by
the linker (mergeable constants).  For each case

- core.machine_code_proof.prove_file must refuse it, with NotModelled or ElfError
  and a message that names the cause, before any claim is put to Z3;
- a program linked against it as a new link binds it (call_llrint.c, built
  with the host's GCC, shared objects through their run path) must show it
  wrong: for one of the ARGUMENTS, to nearest, a result that is not
  llrint's, or a program that stops.

The shipped files themselves are run through the same program first, and
must return every ARGUMENTS' result: the runs see what the files do, not
what the harness does.  Exit status 0 when every case is refused and shown
wrong, 1 otherwise.
"""

import argparse
import fractions
import io
import pathlib
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import elf_image  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.core.broken_copies import StaleCopy, only_occurrence  # noqa: E402
from prover.core.symbolic_machine import NotModelled  # noqa: E402

SHARED = "usr/lib/x86_64-linux-gnu/libllrint.so.1"
ARCHIVE = "usr/lib/x86_64-linux-gnu/libllrint.a"
MEMBER = "llrint.cpp.o"
DEBUG = "libllrint.so.1.debug"
TABLE = "_ZN12_GLOBAL__N_1L13rounding_biasE"  # the bias table, +2^52 then -2^52

# Arguments whose results a wrong llrint is unlikely to keep all: ties,
# fractions on both sides, an integer that a bias of the wrong size rounds
# (2^52 - 1), and magnitudes below one half.
ARGUMENTS = (2.5, -2.5, 2.7, -2.7, 3.0, 0.7, -0.3, 10000000000.5, 4503599627370495.0,
             -4503599627370495.0, -3.5)

# A stand-in put in llrint's place: every result 0, which the ARGUMENTS
# above one half show wrong.
STAND_IN = "long long llrint(double x) { (void)x; return 0; }\n"

# Constants of a caller, in a mergeable section like the one mergeable-table
# makes of llrint's table (entries of 8, aligned to 8: GNU ld merges no
# entries that are less aligned than their section): +2^52, then 1e300.
CALLER_CONSTANTS = (".section .rodata.caller,\"aM\",@progbits,8\n.balign 8\n"
                    ".quad 0x4330000000000000\n.quad 0x7E37E43C8800759C\n"
                    ".globl caller_constants\ncaller_constants = .rodata.caller\n")


def expected(x):
    """llrint to nearest, ties to even; 0 below one half: exact integer
    arithmetic on the double's value."""
    value = fractions.Fraction(x)
    below = value.numerator // value.denominator
    rest = value - below
    if rest > fractions.Fraction(1, 2) or (rest == fractions.Fraction(1, 2) and below % 2):
        below += 1
    return below


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


# ---- Byte patches of an ELF file ----

class Patch:
    """An ELF file's bytes, to change in place by its headers' fields."""

    def __init__(self, blob):
        self.blob = bytearray(blob)
        self.elf = elf_image.ElfFile(bytes(blob), "the copy")
        self.shoff = struct.unpack_from("<Q", self.blob, 0x28)[0]

    def section(self, name):
        return next(s for s in self.elf.sections if s.name == name)

    def header_at(self, section):
        return self.shoff + 64 * section.index  # Elf64_Shdr

    def set_section(self, name, field, value):
        """sh_type (4 bytes at 4), sh_flags (8 at 8), sh_offset (8 at 24), sh_addralign
        (8 at 48), sh_entsize (8 at 56)."""
        offset, size = {"type": (4, 4), "flags": (8, 8), "offset": (24, 8), "align": (48, 8),
                        "entsize": (56, 8)}[field]
        struct.pack_into("<I" if size == 4 else "<Q", self.blob,
                         self.header_at(self.section(name)) + offset, value)

    def replace_once(self, old, new, within=None):
        start, end = (0, len(self.blob)) if within is None else within
        at = start + only_occurrence(bytes(self.blob[start:end]), old, new, "the shipped file")
        self.blob[at:at + len(old)] = new
        return at

    def dynamic_flags(self, add):
        """DT_FLAGS |= add, in .dynamic (which PT_DYNAMIC maps at the same offset)."""
        dynamic = self.section(".dynamic")
        for k in range(dynamic.size // 16):
            at = dynamic.offset + 16 * k
            tag, value = struct.unpack_from("<qQ", self.blob, at)
            if tag == 30:  # DT_FLAGS
                struct.pack_into("<qQ", self.blob, at, tag, value | add)
                return
        raise RuntimeError("no DT_FLAGS to change")

    def symbol_value(self, name):
        for table in self.elf.sections:
            if table.type in (elf_image.SHT_SYMTAB, elf_image.SHT_DYNSYM):
                for symbol in self.elf.symbols_of(table):
                    if symbol.name == name:
                        return symbol.address
        raise RuntimeError(f"no symbol {name}")


DF_TEXTREL = 0x4
R_X86_64_RELATIVE, R_X86_64_GLOB_DAT, R_X86_64_PC32 = 8, 6, 2


# ---- The cases ----

@dataclass
class Built:
    path: pathlib.Path
    member: str = None
    debug_file: pathlib.Path = None
    objects: tuple = ()  # linked before the file: a caller's other objects


@dataclass(frozen=True)
class Case:
    name: str
    kind: str  # which of the classes it is
    fault: str
    build: object  # (Folder) -> Built
    refusal: str  # what the refusal's message must contain


class Folder:
    """The scratch folder of one case and the shipped files."""

    def __init__(self, folder, root):
        self.folder, self.root = folder, root

    def shipped_object(self):
        path = self.folder / MEMBER
        data = elf_image.archive_members((self.root / ARCHIVE).read_bytes())[MEMBER]
        path.write_bytes(data)
        return path

    def compile(self, name, source, *options):
        path = self.folder / name
        path.with_suffix(".c").write_text(source)
        run(["gcc", "-O2", "-fPIC", "-fno-builtin", *options, "-c", str(path.with_suffix(".c")),
             "-o", str(path)])
        return path

    def assemble(self, name, source):
        path = self.folder / name
        path.with_suffix(".s").write_text(source)
        run(["as", str(path.with_suffix(".s")), "-o", str(path)])
        return path


def local_beside_global(f):
    """An object whose .symtab holds llrint twice: the shipped code as a local
    symbol (first, as locals are), and a stand-in llrint as the global one."""
    local = f.folder / "local.o"
    run(["objcopy", "--localize-symbol=llrint", str(f.shipped_object()), str(local)])
    out = f.folder / "llrint.o"
    run(["ld", "-r", str(local), str(f.compile("stand_in.o", STAND_IN)), "-o", str(out)])
    return Built(out)


def default_version_elsewhere(f):
    """A shared object with llrint@LLRINT_1, the shipped code, first in .dynsym
    and llrint@@LLRINT_2, a stand-in one, the default a new link binds."""
    old, new = f.folder / "old.o", f.folder / "new.o"
    run(["objcopy", "--redefine-sym=llrint=llrint@LLRINT_1", str(f.shipped_object()), str(old)])
    run(["objcopy", "--redefine-sym=llrint=llrint@@LLRINT_2",
         str(f.compile("stand_in.o", STAND_IN)), str(new)])
    versions = f.folder / "versions.map"
    versions.write_text("LLRINT_1 { };\nLLRINT_2 { } LLRINT_1;\n")
    out = f.folder / "libllrint.so.1"
    run(["gcc", "-shared", "-Wl,-soname,libllrint.so.1", f"-Wl,--version-script={versions}",
         "-Wl,-z,now", str(old), str(new), "-o", str(out)])
    return Built(out)


def indirect_function(f):
    """The shipped shared object with llrint's .dynsym type FUNC made IFUNC
    (st_info 0x12 -> 0x1a): the loader runs llrint's code as a resolver and
    calls the 'address' it returns."""
    patch = Patch((f.root / SHARED).read_bytes())
    table = patch.section(".dynsym")
    symbol = next(s for s in patch.elf.symbols_of(table) if s.name == "llrint")
    info = table.offset + 24 * symbol.index + 4
    if patch.blob[info] != 0x12:
        raise RuntimeError("llrint's st_info is not GLOBAL FUNC in the shipped file")
    patch.blob[info] = 0x10 | elf_image.STT_GNU_IFUNC
    out = f.folder / "libllrint.so.1"
    out.write_bytes(patch.blob)
    return Built(out, debug_file=f.root / DEBUG)


def index_to_another_member(f):
    """An archive of a stand-in llrint (wrong.o) and then the shipped object:
    its index maps llrint to both, and a link takes wrong.o, the first."""
    wrong = f.compile("wrong.o", STAND_IN)
    shipped = f.shipped_object()
    out = f.folder / "libllrint.a"
    run(["ar", "rcs", str(out), str(wrong), str(shipped)])
    return Built(out, member=MEMBER)


def section_header_elsewhere(f):
    """The shipped shared object with llrint's half bound compared as signed in the
    bytes its code segment maps (jbe -> jle), and .text's section header pointed
    at an unchanged copy of the code appended to the file."""
    patch = Patch((f.root / SHARED).read_bytes())
    text = patch.section(".text")
    original = bytes(patch.blob[text.offset:text.offset + text.size])
    patch.replace_once(bytes.fromhex("81f9ffffbf7f0f86"), bytes.fromhex("81f9ffffbf7f0f8e"),
                       (text.offset, text.offset + text.size))
    copy_at = (len(patch.blob) + 15) // 16 * 16
    patch.blob.extend(bytes(copy_at - len(patch.blob)) + original)
    patch.set_section(".text", "offset", copy_at)
    out = f.folder / "libllrint.so.1"
    out.write_bytes(patch.blob)
    return Built(out, debug_file=f.root / DEBUG)


def retyped_relocation_table(f):
    """The shipped shared object with __gmon_start__'s GLOB_DAT (a weak undefined
    symbol: its slot stays the 0 the file holds) made R_X86_64_RELATIVE of the
    table's +2^52 entry, addend that entry: the loader writes 2^52 + the load
    address there (DF_TEXTREL set, so that it may); and .rela.dyn's section
    type made PROGBITS, so that only DT_RELA finds the table."""
    patch = Patch((f.root / SHARED).read_bytes())
    debug = Patch((f.root / DEBUG).read_bytes())
    table = debug.symbol_value(TABLE)
    relocations = patch.section(".rela.dyn")
    slot = next(offset for offset, kind, index, _ in patch.elf.relocations_of(relocations)
                if kind == R_X86_64_GLOB_DAT
                and patch.elf.symbols_of(patch.section(".dynsym"))[index].name == "__gmon_start__")
    entries = patch.elf.relocations_of(relocations)
    k = next(k for k, entry in enumerate(entries) if entry[0] == slot)
    struct.pack_into("<QQq", patch.blob, relocations.offset + 24 * k, table, R_X86_64_RELATIVE,
                     0x4330000000000000)
    patch.set_section(".rela.dyn", "type", elf_image.SHT_PROGBITS)
    patch.dynamic_flags(DF_TEXTREL)
    out = f.folder / "libllrint.so.1"
    out.write_bytes(patch.blob)
    return Built(out, debug_file=f.root / DEBUG)


def packed_relative_relocation(f):
    """The shipped object linked into a shared object with packed relative
    relocations (-z pack-relative-relocs: .relr.dyn, DT_RELR) beside an object
    whose one pointer, far from the others, gets an address entry of its own;
    that entry made the table's +2^52 entry, to which the loader then adds the
    load address (DF_TEXTREL set, so that it may)."""
    far = f.assemble("far.o", ".section .data.far,\"aw\"\n.balign 8\n.space 4096\n"
                              "far_pointer:\n.quad far_pointer\n")
    out = f.folder / "libllrint.so.1"
    run(["gcc", "-shared", "-Wl,-soname,libllrint.so.1", "-Wl,-z,pack-relative-relocs",
         "-Wl,-z,now", str(f.shipped_object()), str(far), "-o", str(out)])
    patch = Patch(out.read_bytes())
    relr = next(s for s in patch.elf.sections if s.type == elf_image.SHT_RELR)
    pointer = patch.symbol_value("far_pointer")
    patch.replace_once(struct.pack("<Q", pointer), struct.pack("<Q", patch.symbol_value(TABLE)),
                       (relr.offset, relr.offset + relr.size))
    patch.dynamic_flags(DF_TEXTREL)
    out.write_bytes(patch.blob)
    return Built(out)


def mergeable_table(f):
    """The shipped object with .rodata, the table, marked SHF_MERGE in entries of
    8 (aligned to 8, not 16), and its relocation against the table's symbol instead of the section
    symbol (as an assembler writes one into a mergeable section): a caller's
    equal +2^52 takes the table's first entry, and table + 8 is the caller's
    next constant, not -2^52."""
    patch = Patch(f.shipped_object().read_bytes())
    rodata = patch.section(".rodata")
    patch.set_section(".rodata", "flags", rodata.flags | elf_image.SHF_MERGE)
    patch.set_section(".rodata", "entsize", 8)
    patch.set_section(".rodata", "align", 8)
    symbols = patch.elf.symbols_of(patch.section(".symtab"))
    section_symbol = next(s.index for s in symbols if s.type == elf_image.STT_SECTION
                          and s.section == rodata.index)
    table = next(s.index for s in symbols if s.name == TABLE)
    relocations = patch.section(".rela.text")
    for k, (_, kind, index, _) in enumerate(patch.elf.relocations_of(relocations)):
        if index == section_symbol:
            struct.pack_into("<Q", patch.blob, relocations.offset + 24 * k + 8,
                             table << 32 | kind)
    out = f.folder / MEMBER
    out.write_bytes(patch.blob)
    constants = f.assemble("constants.o", CALLER_CONSTANTS)
    return Built(out, objects=(constants,))


def table_at_link_address(f):
    """The shipped shared object with the table reached at its link address:
    mov eax, <the table's address> (and two nops) for lea rax, [rip + table],
    right only where the file is loaded at 0, where no loader puts it."""
    patch = Patch((f.root / SHARED).read_bytes())
    table = Patch((f.root / DEBUG).read_bytes()).symbol_value(TABLE)
    text = patch.section(".text")
    patch.replace_once(bytes.fromhex("488d05c80e0000 f20f1014c8"),
                       b"\xb8" + struct.pack("<I", table) + bytes.fromhex("9090 f20f1014c8"),
                       (text.offset, text.offset + text.size))
    out = f.folder / "libllrint.so.1"
    out.write_bytes(patch.blob)
    return Built(out, debug_file=f.root / DEBUG)


def table_at_placed_distance(f):
    """The shipped object with the table reached at the distance from the code
    that the prover's placement of the sections gives it: the R_X86_64_PC32 of
    lea rax, [rip + .rodata] made R_X86_64_NONE, and its field the number that
    placement relocates it to.  A link puts .rodata at another distance."""
    shipped = f.shipped_object()
    patch = Patch(shipped.read_bytes())
    text, relocations = patch.section(".text"), patch.section(".rela.text")
    rodata = patch.section(".rodata").index
    symbols = patch.elf.symbols_of(patch.section(".symtab"))
    placed = elf_image.load_image(shipped)
    for k, (offset, kind, index, _) in enumerate(patch.elf.relocations_of(relocations)):
        if symbols[index].section == rodata and kind == R_X86_64_PC32:
            field = placed.fetch(placed.section_at(placed.function("llrint").address).address
                                 + offset, 4)
            patch.blob[text.offset + offset:text.offset + offset + 4] = field
            struct.pack_into("<Q", patch.blob, relocations.offset + 24 * k + 8, index << 32)
            break
    else:
        raise RuntimeError("no R_X86_64_PC32 against .rodata in the shipped object")
    out = f.folder / MEMBER
    out.write_bytes(patch.blob)
    return Built(out)


CASES = (
    Case("table-at-link-address", "addresses as constants",
         "the table read at its link address (mov eax, imm32), not relative to rip",
         table_at_link_address, "not at one place of the file wherever the file is loaded"),
    Case("table-at-placed-distance", "addresses as constants",
         "the object's table reached at the distance the prover placed it at, unrelocated",
         table_at_placed_distance, "for a link may put the two pieces at another distance"),
    Case("local-beside-global", "which llrint: a local one beside the global",
         "the shipped llrint localized (objcopy) and linked (ld -r) with a stand-in global one",
         local_beside_global, "defines llrint 2 times"),
    Case("default-version-elsewhere", "which llrint: a version that is not the default",
         "the shipped code as llrint@LLRINT_1, a stand-in llrint@@LLRINT_2",
         default_version_elsewhere, "exports llrint 2 times"),
    Case("indirect-function", "which llrint: an IFUNC", "llrint's .dynsym type made IFUNC",
         indirect_function, "is an IFUNC"),
    Case("index-to-another-member", "which llrint: the archive index's member",
         "a stand-in wrong.o before llrint.cpp.o in the archive", index_to_another_member,
         "symbol index maps llrint to wrong.o, llrint.cpp.o"),
    Case("section-header-elsewhere", "segments, not sections: the code",
         ".text's header at an unchanged copy, the mapped code's half bound signed",
         section_header_elsewhere, "names other bytes than the loader maps"),
    Case("retyped-relocation-table", "segments, not sections: DT_RELA",
         "a RELATIVE relocation of the table in a .rela.dyn retyped PROGBITS",
         retyped_relocation_table, "touches the data"),
    Case("packed-relative-relocation", "segments, not sections: DT_RELR",
         "a packed relative relocation of the table", packed_relative_relocation,
         "a packed relative relocation (DT_RELR)"),
    Case("mergeable-table", "mergeable constants",
         "the table's section SHF_MERGE in entries of 8, linked after a caller's equal constant",
         mergeable_table, "may leave the entry"),
)


# ---- Refusal and run ----

def refused(built, out):
    """The refusal's text, or None when core.machine_code_proof does not refuse."""
    try:
        prove_machine_code.prove_file(built.path, built.member, built.debug_file,
                                      ["to-nearest"], out=io.StringIO(), stop_at_first=True)
    except (NotModelled, elf_image.ElfError) as error:
        return str(error)
    return None


def caller(built, folder):
    """call_llrint linked as a program links the file: objects first, then the file."""
    program = folder / "call_llrint"
    linked = [str(o) for o in built.objects] + [str(built.path)]
    if built.path.suffix != ".a" and built.path.suffix != ".o":
        linked.append(f"-Wl,-rpath,{built.path.parent}")
    run(["gcc", "-std=c11", "-O2", "-fno-builtin", "-I", str(SOURCE / "include"),
         str(SOURCE / "prover" / "core" / "call_llrint.c"), "-o", str(program), *linked, "-lm", "-ldl"])
    return program


def runs(program):
    """[(x, result or None, text)] of the program on each argument, to nearest."""
    found = []
    for x in ARGUMENTS:
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        done = subprocess.run([str(program), f"{bits:016X}", "to-nearest"], capture_output=True,
                              text=True, timeout=20)
        if done.returncode != 0:
            found.append((x, None, f"stops: exit status {done.returncode} "
                                   f"{done.stderr.strip()[:80]}"))
            continue
        result = struct.unpack("<q", struct.pack("<Q", int(done.stdout.split()[0], 16)))[0]
        found.append((x, result, f"{result} from {done.stdout.split()[-1]}"))
    return found


def wrong(found):
    return [(x, text) for x, result, text in found if result != expected(x)]


def check(case, root, workdir, out=sys.stdout):
    folder = workdir / case.name
    folder.mkdir()
    built = case.build(Folder(folder, root))
    text = refused(built, out)
    ok = True
    if text is None:
        print(f"NOT REFUSED: {case.name}: prove_machine_code reads it", file=out)
        ok = False
    elif case.refusal not in text:
        print(f"REFUSED FOR ANOTHER CAUSE: {text}\n    (expected: {case.refusal})", file=out)
        ok = False
    else:
        print(f"refused: {text}", file=out)
    shown = wrong(runs(caller(built, folder)))
    if not shown:
        print("NOT SHOWN WRONG: every argument's result is llrint's", file=out)
        ok = False
    else:
        x, what = shown[0]
        print(f"run: llrint({x!r}) {what}, not {expected(x)}"
              f"{f' (and {len(shown) - 1} more arguments wrong)' if len(shown) > 1 else ''}",
              file=out)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="where the amd64 packages are unpacked")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        workdir = pathlib.Path(directory)
        # The shipped files, through the same program: every result right.
        for name, built in (("shipped-shared", Built(root / SHARED)),
                            ("shipped-archive", Built(root / ARCHIVE, member=MEMBER))):
            (workdir / name).mkdir()
            shown = wrong(runs(caller(built, workdir / name)))
            print(f"== {name}: {'every result right' if not shown else f'WRONG: {shown}'}")
            if shown:
                failures.append(name)
        for case in CASES:
            print(f"== {case.name} ({case.kind}): {case.fault}")
            try:
                if not check(case, root, workdir):
                    failures.append(case.name)
            except (subprocess.CalledProcessError, RuntimeError, StopIteration,
                    StaleCopy) as error:
                detail = getattr(error, "stderr", "") or ""
                print(f"FAILED: {error} {detail.strip()}")
                failures.append(case.name)
    if failures:
        print(f"FAILED: {', '.join(failures)}")
        return 1
    print(f"all {len(CASES)} broken files refused, each shown wrong by a run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
