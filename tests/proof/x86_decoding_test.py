#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The x86 models refuse an instruction whose prefixes capstone does not account for.

    x86_decoding_test.py AMD64_ROOT [I386_ROOT]

AMD64_ROOT (and I386_ROOT) is where the amd64 (i386) package is unpacked,
as unpack_packages.sh does.

- Encodings: x86.decoding.check must refuse each encoding of a table
  (capstone's name of it beside), naming the cause, and accept the same
  instruction without the fault, so that the refusal is the fault's.
- Patched libraries: copies of the amd64 libllrint.so.1 with prefixes
  that capstone names as another instruction, or that it reports but the
  model would have read past (an operand-size prefix on ret and jbe, a
  mandatory prefix before movq, a segment or address-size override on the
  bias read); each instruction is made room for by a shorter equal form
  next to it (movaps for movapd) or the padding after it.  core.machine_code_proof
  must refuse each copy, naming the cause; then the copy is loaded by
  ctypes in a child process and called on an argument whose path runs the
  patched instruction, in the to-nearest direction (x86_64_native): it must
  return something else than the shipped library does there, or not return
  at all, which shows that what is refused is a real fault.  The i386 copy
  (an operand-size prefix on ja) is refused only: it would need a 32-bit
  process to run.

A copy's old bytes must occur exactly once in the file, so that a rebuilt
library stops the test until the table follows it.
"""

import argparse
import ctypes
import pathlib
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

import capstone

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import broken_copies  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.x86 import decoding as x86_decoding  # noqa: E402
from prover.core.proof_cache import Cache  # noqa: E402
from prover.core.symbolic_machine import NotModelled  # noqa: E402

AMD64_LIBRARY = "usr/lib/x86_64-linux-gnu/libllrint.so.1"
DEBUG_FILE = "libllrint.so.1.debug"  # beside usr/ in the root
I386_LIBRARY = "usr/lib/i386-linux-gnu/libllrint.so.1"

ROOTS = {}


# ---- Encodings ----

# (what, bits, faulty bytes, the same instruction without the fault, text of the refusal)
ENCODINGS = (
    ("F3 before movq r64, xmm: F3 0F 7E is movq xmm, xmm/m64", 64,
     "f366480f7ec2", "66480f7ec2", "the prefixes F3 66"),
    ("F3 alone with 0F 7E: capstone's movq xmm, xmm, not modelled", 64,
     "f30f7ec2", "66480f7ec2", "F3 with the opcode 0f7e"),
    ("F2 before 66 0F 58: capstone says addpd", 64, "f2660f58c1", "f20f58c1", "F2 66"),
    ("66 with 0F 58: addpd", 64, "660f58c1", "f20f58c1", "66 with the opcode 0f58"),
    ("F2 with 0F 28, which capstone names movaps", 64, "f20f28c2", "0f28c2",
     "F2 with the opcode 0f28"),
    ("a repeated mandatory prefix", 64, "f2f20f58c1", "f20f58c1", "F2 F2"),
    ("66 on ret: a 16-bit return address", 64, "66c3", "c3", "operand-size prefix on a jump"),
    ("66 on jbe: rel16, its target truncated", 64, "660f869b00", "0f869a000000",
     "operand-size prefix on a jump"),
    ("66 on jmp rel8", 32, "66eb00", "eb00", "operand-size prefix on a jump"),
    ("66 on call: a 16-bit return address pushed", 32, "66e80000", "e800000000",
     "operand-size prefix on a jump"),
    ("66 on push: a 16-bit stack word", 32, "6657", "57", "operand-size prefix on a jump"),
    ("66 on fld, which has no operand size", 32, "66dd442420", "dd442420",
     "operand-size prefix on fld"),
    ("66 on cmov, a 16-bit form the model does not have", 64, "660f45c2", "0f45c2",
     "operand-size prefix on cmovne"),
    ("66 on an 8-bit mov: no 16-bit operand", 64, "6688d1", "88d1",
     "does not make the operands 16-bit"),
    ("rep on ret", 64, "f3c3", "c3", "F3 (rep/repne) prefix is not modelled on ret"),
    ("bnd on jmp", 64, "f2e900000000", "e900000000", "F2 (rep/repne)"),
    ("F3 on cmov, which capstone drops", 64, "f3480f45c2", "480f45c2", "F3 (rep/repne)"),
    ("lock", 64, "f00131", "0131", "lock prefix"),
    ("a segment override on a load", 64, "64f20f1014c8", "f20f1014c8", "segment override"),
    ("a branch hint", 64, "3e7400", "7400", "segment override"),
    ("an address-size prefix", 32, "678b04", "8b0424", "address-size prefix"),
    ("a REX before 66: the processor ignores the REX", 64, "48660f7ec2", "66480f7ec2",
     "after the REX prefix"),
    ("two REX prefixes", 64, "484889d6", "4889d6", "after the REX prefix"),
    ("VEX: capstone's opcode is not the bytes'", 64, "c4e1f97ec2", "66480f7ec2",
     "capstone's opcode"),
    ("3DNow!: the opcode after the operands", 32, "0f0fc19e", "0fadfe", "capstone's opcode"),
    ("enter: an immediate that no field holds", 32, "c8100001", "c3", "capstone's immediate"),
)


def decoded(code, bits):
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64 if bits == 64
                     else capstone.CS_MODE_32)
    md.detail = True
    return next(md.disasm(bytes.fromhex(code), 0x1000, 1))


class Encodings(unittest.TestCase):
    def test_refused_with_the_cause(self):
        for what, bits, faulty, clean, cause in ENCODINGS:
            with self.subTest(what):
                insn = decoded(faulty, bits)
                self.assertEqual(insn.size, len(faulty) // 2, "decoded as another length")
                with self.assertRaises(NotModelled) as refusal:
                    x86_decoding.check(insn, bits)
                self.assertIn(cause, str(refusal.exception))
                x86_decoding.check(decoded(clean, bits), bits)


# ---- Patched libraries ----

@dataclass(frozen=True)
class Patch:
    name: str
    fault: str
    old: str  # hex, found exactly once in the file
    new: str  # the same length
    cause: str  # in the refusal's text
    x: float = 2.5  # an argument whose path runs the patched instruction


AMD64_PATCHES = (
    Patch("F3 before movq rax, xmm0",
          "F3 66 REX.W 0F 7E is F3 0F 7E, movq xmm0, xmm0, to the processor (capstone: movq "
          "rax, xmm0): rax keeps the bias table's address",
          "660f28ca f20f5cc1 66480f7ec0", "0f28ca f20f5cc1 f366480f7ec0", "F3 66"),
    Patch("F2 before movq rax, xmm0",
          "F2 66 REX.W 0F 7E, which capstone names movq rax, xmm0",
          "660f28ca f20f5cc1 66480f7ec0", "0f28ca f20f5cc1 f266480f7ec0", "F2 66"),
    Patch("66 on ret",
          "the rounded class's ret with an operand-size prefix: a 16-bit return address",
          "c3 0f1f440000", "66c3 0f1f4000", "operand-size prefix on a jump"),
    Patch("66 on jbe",
          "the below-half test's jbe rel32 made 66 jbe rel16 (and a nop): capstone reads the "
          "target 0x11b7, the processor truncates it to 16 bits (or, ignoring the prefix, "
          "reads a 32-bit displacement)",
          "0f869a000000", "660f869b0090", "operand-size prefix on a jump", x=0.25),
    Patch("fs on the bias read",
          "the bias table read through fs (movsd xmm2, fs:[rax + rcx*8])",
          "f20f1014c8 660f28c2", "64f20f1014c8 0f28c2", "segment override"),
    Patch("67 on the bias read",
          "the bias table read with 32-bit addresses (movsd xmm2, [eax + ecx*8])",
          "f20f1014c8 660f28c2", "67f20f1014c8 0f28c2", "address-size prefix"),
)

I386_PATCHES = (
    Patch("66 on ja",
          "the saturating class's ja rel32 made 66 ja rel16 (and a nop): EIP truncated to "
          "16 bits on the branch",
          "0f8727010000", "660f87280190", "operand-size prefix on a jump"),
)


def patched(blob, patch):
    old, new = bytes.fromhex(patch.old), bytes.fromhex(patch.new)
    broken_copies.only_occurrence(blob, old, new, patch.name)
    return blob.replace(old, new)


def refusal(path, debug_file=None):
    """The text of core.machine_code_proof's refusal of the file, or None when it is not refused."""
    try:
        prove_machine_code.prove_file(path, debug_file=debug_file, directions=["to-nearest"],
                                      stop_at_first=True, cache=Cache(None))
    except NotModelled as error:
        return str(error)
    return None


def run_natively(path, x, workdir):
    """llrint(x) of the library at path in the to-nearest direction, in a child
    process: the 64-bit result, or None when the child does not finish normally."""
    done = subprocess.run([sys.executable, __file__, "--call", str(path), repr(x), str(workdir)],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        return None
    return int(done.stdout.split()[0], 16)


def call(path, x, workdir):
    """The child's part: load the library, check that llrint is its own, call it."""
    import struct
    from prover.x86 import x86_64_native
    library = ctypes.CDLL(str(path))
    address = ctypes.cast(library.llrint, ctypes.c_void_p).value
    if not x86_64_native.mapped_from(address, path):
        raise RuntimeError(f"llrint of {path} resolved outside it, at 0x{address:x}")
    x_bits = struct.unpack("<Q", struct.pack("<d", x))[0]
    result, _, _ = x86_64_native.call_in_direction(address, x_bits, "to-nearest", workdir)
    print(f"{result:016x}")


class PatchedLibraries(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self.work.name)

    def tearDown(self):
        self.work.cleanup()

    def test_amd64_refused_and_faulty_on_this_processor(self):
        root = pathlib.Path(ROOTS["amd64"])
        shipped = root / AMD64_LIBRARY
        debug = root / DEBUG_FILE
        blob = shipped.read_bytes()
        for number, patch in enumerate(AMD64_PATCHES):
            with self.subTest(patch.name):
                # Each copy in a folder of its own, with the caller that
                # x86_64_native builds there.
                folder = self.folder / str(number)
                folder.mkdir()
                path = folder / "libllrint.so.1"
                path.write_bytes(patched(blob, patch))
                text = refusal(path, debug)
                self.assertIsNotNone(text, f"{patch.name} is not refused: {patch.fault}")
                self.assertIn(patch.cause, text)
                expected = run_natively(shipped, patch.x, folder)
                self.assertIsNotNone(expected, "the shipped library does not run here")
                got = run_natively(path, patch.x, folder)
                self.assertNotEqual(got, expected, f"{patch.name} runs as the shipped library "
                                    f"on {patch.x}: {patch.fault}")

    def test_i386_refused(self):
        if "i386" not in ROOTS:
            self.skipTest("no i386 root given")
        root = pathlib.Path(ROOTS["i386"])
        blob = (root / I386_LIBRARY).read_bytes()
        for patch in I386_PATCHES:
            with self.subTest(patch.name):
                path = self.folder / "libllrint.so.1"
                path.write_bytes(patched(blob, patch))
                text = refusal(path, root / DEBUG_FILE)
                self.assertIsNotNone(text, f"{patch.name} is not refused: {patch.fault}")
                self.assertIn(patch.cause, text)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--call":
        call(pathlib.Path(sys.argv[2]), float(sys.argv[3]), pathlib.Path(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("amd64_root")
    parser.add_argument("i386_root", nargs="?")
    args, rest = parser.parse_known_args()
    ROOTS["amd64"] = args.amd64_root
    if args.i386_root:
        ROOTS["i386"] = args.i386_root
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
