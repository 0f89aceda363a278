#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code prover refuses what it does not model, and says what it is.

Each case is a small armel file made here with the cross binutils (an object,
an archive member, a shared object, stripped or with the wrong debugging
file): prove_machine_code.prove_file must stop with NotModelled or ElfError,
whose text names the cause, before any claim is checked.  A silently
accepted relocation, call, store or loop would make a proof of code that
was never modelled.  One positive case reads a function from an archive
member with a GNU long name.
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import elf_image  # noqa: E402
import prove_machine_code  # noqa: E402
from symbolic_machine import NotModelled  # noqa: E402

TOOLS = "arm-linux-gnueabi-"


def function(body, data=""):
    """Assembly of a global function llrint with the given body."""
    return (".syntax unified\n.arm\n.text\n.global llrint\n.type llrint, %function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n{data}\n")


# (name, assembly, text the refusal must contain)
OBJECT_CASES = (
    ("Thumb code", ".syntax unified\n.thumb\n.text\n.global llrint\n.thumb_func\n"
     ".type llrint, %function\nllrint:\n  movs r0, #0\n  bx lr\n.size llrint, .-llrint\n",
     "Thumb code"),
    ("an instruction outside the model", function("  mul r0, r1, r0\n  bx lr"), "mul r0, r1, r0"),
    ("a call of another routine", function("  push {r4, lr}\n  bl abort\n  pop {r4, pc}"),
     "a call of abort"),
    ("an indirect branch", function("  bx r3"), "indirect branch"),
    ("a loop without a bound", function("1:\n  add r0, r0, #1\n  b 1b"),
     "a loop it cannot bound"),
    ("a read of writable data",
     function("  ldr r2, 1f\n  ldr r0, [r2]\n  bx lr\n1:\n  .word counter",
              ".data\ncounter:\n  .word 0"), "not a read-only byte"),
    ("a relocation outside the model",
     function("  movw r0, #:lower16:table\n  bx lr", ".section .rodata\ntable:\n  .word 0"),
     "R_ARM_MOVW_ABS_NC"),
    ("a store outside the frame", function("  str r0, [r1]\n  bx lr"), "only the frame"),
    ("a branch out of the function", function("  b elsewhere", ".text\nelsewhere:\n  bx lr"),
     "a branch out of llrint"),
)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.work = pathlib.Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()

    def assemble(self, name, source, *options):
        path = self.work / f"{name}.s"
        path.write_text(source)
        subprocess.run([f"{TOOLS}as", "-march=armv7-a", *options, str(path), "-o",
                        str(path.with_suffix(".o"))], check=True)
        return path.with_suffix(".o")

    def shared(self, name, source, *options):
        out = self.work / f"{name}.so"
        subprocess.run([f"{TOOLS}gcc", "-shared", "-nostdlib", "-Wl,--build-id=sha1", *options,
                        str(self.assemble(name, source)), "-o", str(out)], check=True)
        return out

    def refused(self, path, text, **options):
        with self.assertRaises((NotModelled, elf_image.ElfError)) as caught:
            prove_machine_code.prove_file(path, directions=["to-nearest"], **options)
        self.assertIn(text, str(caught.exception))

    def test_objects(self):
        for number, (name, source, text) in enumerate(OBJECT_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"case{number}", source), text)

    def test_big_endian_is_not_misread(self):
        self.refused(self.assemble("big", function("  bx lr"), "-EB"), "big-endian")

    def test_unnamed_local_call_needs_the_debugging_file(self):
        source = function("  push {r4, lr}\n  bl helper\n  pop {r4, pc}",
                          ".text\n.type helper, %function\nhelper:\n  bx lr\n")
        library = self.shared("local", source)
        debug = self.work / "local.debug"
        subprocess.run([f"{TOOLS}objcopy", "--only-keep-debug", str(library), str(debug)],
                       check=True)
        subprocess.run([f"{TOOLS}strip", "--strip-all", str(library)], check=True)
        self.refused(library, "call to an unnamed local function")
        # With its debugging file the routine has a name, and it is not a
        # support routine.
        self.refused(library, "a call of helper", debug_file=debug)
        # A debugging file of another build is refused by its build-id.
        other = self.shared("other", source.replace("bx lr\n", "mov r0, #1\n  bx lr\n"))
        self.refused(library, "is not of", debug_file=other)

    def test_mips_files_outside_the_model(self):
        # The MIPS models: N64 and O32 only, little-endian, ISA up to Release 2.
        body = "  jr $ra\n  move $v0, $zero\n"
        source = (".set noreorder\n.text\n.global llrint\n.type llrint, @function\n"
                  f"llrint:\n{body}.size llrint, .-llrint\n")
        cases = (("N32", "mips64el-linux-gnuabi64-as", ("-n32", "-EL"), "N32"),
                 ("MIPS16", "mipsel-linux-gnu-as", ("-mips16", "-EL"), "MIPS16"),
                 ("Release 6", "mips64el-linux-gnuabi64-as", ("-mips64r6", "-EL"), "ISA level"),
                 ("big-endian", "mipsel-linux-gnu-as", ("-EB",), "big-endian"))
        for name, assembler, options, text in cases:
            with self.subTest(name):
                path = self.work / f"mips_{name.replace(' ', '_')}.s"
                path.write_text(source)
                subprocess.run([assembler, *options, str(path), "-o",
                                str(path.with_suffix(".o"))], check=True)
                self.refused(path.with_suffix(".o"), text)

    def test_mips_data_outside_the_model(self):
        # O32 PIC: the GOT entry of a named symbol is not resolved here, and
        # local writable data, reached through its page entry, is not read.
        def source(binding):
            return (".set noreorder\n.text\n.global llrint\n.type llrint, @function\n"
                    "llrint:\n  lui $gp, %hi(_gp_disp)\n  addiu $gp, $gp, %lo(_gp_disp)\n"
                    "  addu $gp, $gp, $t9\n  lw $v0, %got(counter)($gp)\n"
                    "  addiu $v0, $v0, %lo(counter)\n  jr $ra\n  lw $v0, 0($v0)\n"
                    f".size llrint, .-llrint\n.data\n{binding}counter:\n  .word 0\n")
        for name, binding, text in (("global", ".global counter\n", "R_MIPS_GOT16"),
                                    ("local", "", "not a read-only byte")):
            with self.subTest(name):
                path = self.work / f"mips_data_{name}.s"
                path.write_text(source(binding))
                subprocess.run(["mipsel-linux-gnu-as", "-EL", "-KPIC", str(path), "-o",
                                str(path.with_suffix(".o"))], check=True)
                self.refused(path.with_suffix(".o"), text)

    def test_archive_member_with_a_long_name(self):
        member = self.work / "a_member_with_a_long_name.o"
        self.assemble("long", function("  mov r0, #0\n  mov r1, #0\n  bx lr")).rename(member)
        other = self.assemble("short", function("  bx lr"))
        archive = self.work / "libcases.a"
        subprocess.run([f"{TOOLS}ar", "rcs", str(archive), str(other), str(member)],
                       check=True)
        image = elf_image.load_image(archive, member.name)
        found = image.function("llrint")
        self.assertEqual(found.size, 12)
        self.assertEqual(image.fetch(found.address, 4), bytes.fromhex("0000a0e3"))
        self.refused(archive, "name a member")


if __name__ == "__main__":
    unittest.main()
