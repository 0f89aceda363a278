#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The proof cache's key changes with what a proof depends on, and only then.

The library's source is compiled here for x86-64 (an object and a shared
object made from it).  The questions a claim poses (core.machine_code_proof's
keys, in one direction) must be

- the same for the object and the shared object, but for the abi claim,
  which names addresses of the file: that is what lets the step prove the
  two once;
- other when one byte of the bias table changes, when one relocation of the
  code points elsewhere (the table's addend moved by 8), and when one line
  of a model changes (a copy of the prover's folder);

and a proof through the cache reports the claims it did not ask again as
proved on the other file, each claim once.
"""

import io
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
PACKAGE = SOURCE / "prover"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import elf_image  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.core.proof_cache import Cache  # noqa: E402

DIRECTION = "to-nearest"
FLAGS = ["-std=c++20", "-O2", "-fPIC", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
         f"-I{SOURCE / 'include'}"]
BIAS = struct.pack("<d", 2.0 ** 52)


class CacheKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.work = pathlib.Path(cls.directory.name)
        cls.object = cls.work / "llrint.o"
        subprocess.run(["c++", *FLAGS, "-c", str(SOURCE / "src" / "llrint.cpp"), "-o",
                        str(cls.object)], check=True)
        cls.shared = cls.work / "libllrint.so"
        subprocess.run(["cc", "-shared", "-nostdlib", str(cls.object), "-o", str(cls.shared)],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def keys(self, path, sources=PACKAGE):
        cache = Cache(self.work / "unused", sources)
        return prove_machine_code.question_keys(path, DIRECTION, cache)

    def patched(self, name, change):
        """A copy of the object with change(bytearray, ElfFile) applied."""
        blob = bytearray(self.object.read_bytes())
        change(blob, elf_image.ElfFile(bytes(blob), str(self.object)))
        path = self.work / name
        path.write_bytes(blob)
        return path

    def test_object_and_shared_object_pose_the_same_questions(self):
        of_object, of_shared = self.keys(self.object), self.keys(self.shared)
        for claim in ("result", "calls", "flags"):
            self.assertEqual(of_object[claim], of_shared[claim], claim)
        self.assertNotEqual(of_object["abi"], of_shared["abi"])

    def test_a_table_byte_is_another_question(self):
        def change(blob, elf):
            at = blob.index(BIAS)
            blob[at + 6] ^= 0x01  # 2^52 becomes 2^52 + 2^36
        self.assertNotEqual(self.keys(self.patched("table.o", change))["result"],
                            self.keys(self.object)["result"])

    def test_a_relocation_is_another_question(self):
        def change(blob, elf):
            # The code's relocations against the table: each addend 8 further.
            table = next(s for s in elf.sections if s.type == elf_image.SHT_RELA
                         and elf.sections[s.info].name == ".text")
            moved = 0
            for k, (offset, kind, symbol, addend) in enumerate(elf.relocations_of(table)):
                target = elf.symbols_of(elf.sections[table.link])[symbol]
                if elf.sections[target.section].name.startswith(".rodata"):
                    struct.pack_into("<q", blob, table.offset + 24 * k + 16, addend + 8)
                    moved += 1
            self.assertGreater(moved, 0, "no relocation of the code against the table")
        self.assertNotEqual(self.keys(self.patched("relocation.o", change))["result"],
                            self.keys(self.object)["result"])

    def test_a_line_of_a_model_is_another_key(self):
        copy = self.work / "prover"
        shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
        model = copy / "x86" / "x86_64_model.py"
        lines = model.read_text().splitlines(keepends=True)
        lines[-1] = lines[-1].rstrip("\n") + "  # changed\n"
        model.write_text("".join(lines))
        mine, theirs = self.keys(self.object), self.keys(self.object, sources=copy)
        for claim in mine:
            self.assertNotEqual(mine[claim], theirs[claim], claim)

    def test_a_kept_proof_serves_the_other_file(self):
        cache = Cache(self.work / "cache")
        first = prove_machine_code.prove_file(self.object, directions=[DIRECTION],
                                              out=io.StringIO(), cache=cache)
        second = prove_machine_code.prove_file(self.shared, directions=[DIRECTION],
                                               out=io.StringIO(), cache=cache)
        self.assertEqual((first.counterexamples, second.counterexamples), ([], []))
        self.assertEqual(first.same_as, {})
        label = elf_image.file_label(self.object)
        self.assertEqual(second.same_as, {(DIRECTION, claim): label
                                          for claim in ("result", "calls", "flags")})


if __name__ == "__main__":
    unittest.main()
