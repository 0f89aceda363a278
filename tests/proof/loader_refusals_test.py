#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""elf_image takes llrint where a link binds it and the bytes where the loader
maps them, or refuses the file, naming why.

Small x86-64 files made here with the host's GCC and binutils, some of them
then byte-patched, each read with elf_image.load_image and asked for llrint
(Image.function): every case must raise ElfError whose text names the
cause, before any instruction is decoded.  The rules are elf_image's
docstring's: an object's llrint is its one global FUNC definition (not weak,
not NOTYPE, not versioned, not in a COMDAT group), an archive's is the member
its symbol index maps llrint to; a shared object's is its one definition in
the dynamic symbol table the loader reads, of the default version, which
the loader's hash lookup finds; a linked file's section headers must name
the bytes its PT_LOAD segments map, and its dynamic section holds nothing
the reader does not read.  Of an object's data: each entry of a mergeable
section is placed apart from the others, and a COMDAT group's data is not
read.  A link-time optimisation object (GCC's intermediate code, LLVM
bitcode) is refused: its machine code is made at the link.  Three positive
cases: a versioned shared object
whose one llrint is the default version, a shared object linked with
DT_RELR, and an archive whose index maps llrint to the member, are read.
loader_broken_files.py has the cases that also run wrong.
"""

import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import elf_image  # noqa: E402

FUNCTION = ".text\n.globl llrint\n.type llrint, @function\nllrint:\n  xor %eax, %eax\n  ret\n" \
           ".size llrint, .-llrint\n"
OTHER = ".text\n.globl other\n.type other, @function\nother:\n  ret\n.size other, .-other\n"


def with_header(section_field):
    """(offset, struct format) of an Elf64_Shdr field."""
    return {"type": (4, "<I"), "flags": (8, "<Q"), "address": (16, "<Q"), "offset": (24, "<Q"),
            "size": (32, "<Q")}[section_field]


class Files:
    def __init__(self, folder):
        self.folder = folder

    def run(self, *command):
        subprocess.run([str(c) for c in command], check=True, capture_output=True)

    def assemble(self, name, source):
        path = self.folder / f"{name}.s"
        path.write_text(source)
        self.run("as", path, "-o", path.with_suffix(".o"))
        return path.with_suffix(".o")

    def shared(self, name, source, *options):
        out = self.folder / f"lib{name}.so"
        self.run("gcc", "-shared", "-nostdlib", "-Wl,-z,now", *options,
                 self.assemble(name, source), "-o", out)
        return out


class Patched:
    """An ELF64 file's bytes with a section header's or a dynamic entry's field changed."""

    def __init__(self, path):
        self.path, self.blob = path, bytearray(path.read_bytes())
        self.elf = elf_image.ElfFile(bytes(self.blob), str(path))

    def section(self, name):
        return next(s for s in self.elf.sections if s.name == name)

    def set(self, name, field, value):
        shoff = struct.unpack_from("<Q", self.blob, 0x28)[0]
        offset, layout = with_header(field)
        struct.pack_into(layout, self.blob, shoff + 64 * self.section(name).index + offset, value)

    def dynamic_entry(self, tag):
        dynamic = self.section(".dynamic")
        for k in range(dynamic.size // 16):
            if struct.unpack_from("<q", self.blob, dynamic.offset + 16 * k)[0] == tag:
                return dynamic.offset + 16 * k
        raise AssertionError(f"no dynamic tag {tag}")

    def write(self, name):
        out = self.path.with_name(name)
        out.write_bytes(self.blob)
        return out


class LoaderRefusals(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.files = Files(pathlib.Path(self.directory.name))

    def tearDown(self):
        self.directory.cleanup()

    def refused(self, path, text, member=None):
        with self.assertRaises(elf_image.ElfError) as caught:
            elf_image.load_image(path, member).function("llrint")
        self.assertIn(text, str(caught.exception))

    # -- which llrint: an object's --

    def test_object_definitions(self):
        cases = (
            ("weak", FUNCTION.replace(".globl llrint", ".weak llrint"), "weak definition"),
            ("notype", FUNCTION.replace(".type llrint, @function\n", ""), "of type NOTYPE"),
            ("ifunc", FUNCTION.replace("@function", "@gnu_indirect_function"), "is an IFUNC"),
            ("local", FUNCTION.replace(".globl llrint\n", ""), "a local symbol"),
            ("versioned", FUNCTION + ".symver llrint, llrint@@LLRINT_1\n", "a symbol version"),
            ("comdat", FUNCTION.replace(".text\n", ".section .text.llrint,\"axG\",@progbits,"
                                        "llrint,comdat\n"), "COMDAT group"),
        )
        for name, source, text in cases:
            with self.subTest(name):
                self.refused(self.files.assemble(name, source), text)

    def test_link_time_optimisation_objects(self):
        """An LTO object's machine code is made at the link: GCC's intermediate
        code beside it, or Clang's bitcode, is not proved as if it ran."""
        gimple = self.files.assemble("lto", FUNCTION + '.section .gnu.lto_.opts,"e",@progbits\n'
                                     '.byte 0\n')
        self.refused(gimple, "GCC's intermediate code")
        bitcode = self.files.folder / "lto.bc"
        bitcode.write_bytes(b"BC\xc0\xde" + bytes(60))
        self.refused(bitcode, "LLVM bitcode")

    def test_object_relocation_table_not_read(self):
        path = self.files.assemble("crel", FUNCTION + "  call other\n")
        patch = Patched(path)
        patch.set(".rela.text", "type", 0x40000014)  # SHT_CREL
        self.refused(patch.write("crel-patched.o"), "SHT_CREL")

    # -- what an object's data is once linked --

    def test_object_data(self):
        merged = self.files.assemble("merged", FUNCTION + ".section .rodata.cst8,\"aM\","
                                     "@progbits,8\ntable:\n.quad 1\n.quad 2\n")
        image = elf_image.load_image(merged)
        entries = [s for s in image.loaded if s.entry_of is not None]
        self.assertEqual([(s.name, s.size) for s in entries],
                         [(".rodata.cst8[0x0]", 8), (".rodata.cst8[0x8]", 8)])
        first, second = entries
        # Each entry apart: no byte after the first is the second's.
        self.assertGreater(second.address, first.address + 8)
        self.assertIsNone(image.read_only(first.address, 16))
        self.assertEqual(image.read_only(second.address, 8), struct.pack("<Q", 2))
        self.assertIs(image.mergeable_entry(first.address + 4), first)
        comdat = self.files.assemble("comdat", FUNCTION + ".section .rodata.k,\"aG\",@progbits,"
                                     "k,comdat\nk:\n.quad 1\n")
        image = elf_image.load_image(comdat)
        data = next(s for s in image.loaded if s.name == ".rodata.k")
        with self.assertRaises(elf_image.ElfError) as caught:
            image.read_only(data.address, 8)
        self.assertIn("COMDAT group", str(caught.exception))

    # -- which llrint: an archive's --

    def test_archives(self):
        llrint = self.files.assemble("llrint", FUNCTION)
        other = self.files.assemble("other", OTHER)
        no_index = self.files.folder / "no-index.a"
        self.files.run("ar", "rcS", no_index, llrint, other)
        self.refused(no_index, "has no symbol index", "llrint.o")
        indexed = self.files.folder / "indexed.a"
        self.files.run("ar", "rcs", indexed, other, llrint)
        self.assertEqual(elf_image.load_image(indexed, "llrint.o").function("llrint").size, 3)
        self.refused(indexed, "defines no function llrint", "other.o")

    # -- which llrint: a shared object's --

    def test_shared_versions(self):
        versions = self.files.folder / "versions.map"
        versions.write_text("LLRINT_1 { global: llrint; local: *; };\n")
        default = self.files.shared("default", FUNCTION, f"-Wl,--version-script={versions}")
        self.assertEqual(elf_image.load_image(default).function("llrint").size, 3)
        hidden = self.files.shared("hidden", FUNCTION.replace("llrint:", "llrint_1:")
                                   .replace(".globl llrint", ".globl llrint_1")
                                   .replace(".type llrint", ".type llrint_1")
                                   .replace(".size llrint, .-llrint", ".size llrint_1, .-llrint_1")
                                   + ".symver llrint_1, llrint@LLRINT_1\n",
                                   f"-Wl,--version-script={versions}")
        self.refused(hidden, "not the default version")

    def test_shared_lookup(self):
        library = self.files.shared("plain", FUNCTION + OTHER, "-Wl,--hash-style=gnu")
        # The bloom filter's words cleared: the loader's lookup finds nothing.
        patch = Patched(library)
        table = patch.section(".gnu.hash")
        _, _, bloom_size, _ = struct.unpack_from("<4I", patch.blob, table.offset)
        patch.blob[table.offset + 16:table.offset + 16 + 8 * bloom_size] = bytes(8 * bloom_size)
        self.refused(patch.write("no-bloom.so"), "does not find its symbol")
        # .dynsym's header one symbol short of what the hash table reaches.
        patch = Patched(library)
        patch.set(".dynsym", "size", patch.section(".dynsym").size - 24)
        self.refused(patch.write("short-dynsym.so"), "is not the table the loader reads")

    def test_shared_dynamic_entries(self):
        filtered = self.files.shared("filter", FUNCTION, "-Wl,--filter=libm.so.6")
        self.refused(filtered, "DT_FILTER")
        patch = Patched(self.files.shared("unknown", FUNCTION))
        # DT_FLAGS made a tag no reader here knows.
        struct.pack_into("<q", patch.blob, patch.dynamic_entry(30), 0x6FFFFE00)
        self.refused(patch.write("unknown-tag.so"), "dynamic entry tag 0x6ffffe00")

    # -- a linked file's sections and segments --

    def test_sections_and_segments(self):
        library = self.files.shared("layout", FUNCTION + ".section .rodata\n.quad 1\n")
        patch = Patched(library)
        patch.set(".rodata", "type", elf_image.SHT_NOBITS)
        self.refused(patch.write("nobits.so"), "has no file bytes")
        patch = Patched(library)
        patch.set(".rodata", "flags", patch.section(".rodata").flags | elf_image.SHF_EXECINSTR)
        self.refused(patch.write("code-flag.so"), "code in a segment that is not executable")
        patch = Patched(library)
        patch.set(".text", "address", 0x7000000)
        self.refused(patch.write("unmapped.so"), "is in no PT_LOAD segment")
        patch = Patched(library)
        loads = [k for k, s in enumerate(patch.elf.segments) if s.type == elf_image.PT_LOAD]
        phoff = struct.unpack_from("<Q", patch.blob, 0x20)[0]
        last = patch.elf.segments[loads[-1]]
        # The last PT_LOAD moved into the page before it (Elf64_Phdr p_vaddr).
        struct.pack_into("<Q", patch.blob, phoff + 56 * loads[-1] + 16, last.address - 0x1000)
        self.refused(patch.write("shared-page.so"), "share a page")

    def test_packed_relocations_read(self):
        library = self.files.shared("relr", FUNCTION + ".data\n.balign 8\np:\n.quad p\n.quad p\n",
                                    "-Wl,-z,pack-relative-relocs")
        image = elf_image.load_image(library)
        self.assertEqual(image.function("llrint").size, 3)
        data = next(s for s in image.loaded if s.name == ".data")
        self.assertEqual(sorted({start for start, _, _ in data.pending}),
                         [data.address, data.address + 8])


if __name__ == "__main__":
    unittest.main()
