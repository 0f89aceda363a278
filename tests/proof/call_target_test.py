#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Calls named by what they reach, returns that reach a Thumb caller: broken armel files.

    call_target_test.py ROOT

ROOT is where the armel packages are unpacked (unpack_packages.sh).  Each
case is made from the shipped files: the llrint object of libllrint.a with
one word patched or linked with another object (ld -r), a shared object
linked from that object (against libgcc for local copies of the support
routines, or against libgcc_s for calls through the PLT) with a PLT word
or a .rel.plt entry patched, or libllrint.so.1 with one instruction or its
Tag_CPU_arch patched.  For each, the prover must stop with NotModelled or
ElfError naming the cause, or refute a claim where it now names the call
by what it reaches; and the file, run under qemu-arm from a caller
compiled with -fno-builtin (armel_call_once.c), must behave otherwise than
the file it was made from: another value, or a crash.  The value expected
of the unbroken file is llrint to nearest by exact arithmetic (Fractions).

The cases:

- a call relocation whose addend is not the branch's PC bias (`bl
  __subdf3 + 4`: it runs __adddf3, which follows __subdf3's first
  instruction);
- an object that defines its own __adddf3 (a wrong one), which llrint
  calls: a routine of the file is not the platform's;
- a shared object with wrong copies of its own: core.machine_code_proof takes
  them only as a dependency it names, on a32.support_routines, which
  refutes both;
- a PLT entry that loads the GOT slot of another routine: named by the slot
  it loads, the calls claim is refuted (the unbroken PLT library is proved
  to call the two routines by name, a control);
- a .rel.plt entry moved off the slot its PLT entry loads: the slot has no
  JUMP_SLOT, and the loader leaves it pointing at an unrelocated address;
- `mov pc, lr` for llrint's `bx lr` in the ARMv5TE library: a Thumb caller
  on an ARMv5TE processor (qemu's arm926) does not get back to Thumb state;
  the same file marked ARMv7 is accepted (its abi claim proved), and on an
  ARMv7 processor (cortex-a8) the same caller gets its value.

And x86-64, whose llrint calls nothing: a PLT entry built by the host's
binutils is named by the slot its jmp loads, as objdump names it, and an
entry redirected to another slot by that slot's symbol.
"""

import argparse
import fractions
import io
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import elf_image  # noqa: E402
from prover.core import llrint_contract as contract  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.core.symbolic_machine import Machine, NotModelled  # noqa: E402

LIBRARY = "usr/lib/arm-linux-gnueabi/libllrint.so.1"
ARCHIVE = "usr/lib/arm-linux-gnueabi/libllrint.a"
DEBUG = "libllrint.so.1.debug"
MEMBER = "llrint.cpp.o"
TOOLS = "arm-linux-gnueabi-"
QEMU = ["qemu-arm", "-L", "/usr/arm-linux-gnueabi"]
ARMV5TE_CPU, ARMV7_CPU = "arm926", "cortex-a8"
R_ARM_CALL, R_ARM_JUMP_SLOT = 28, 22
BX_LR, MOV_PC_LR = 0xE12FFF1E, 0xE1A0F00E
# A wrong __adddf3: it returns its first argument, the bias b.
OWN_ADDITION = (".syntax unified\n.arm\n.text\n.global __adddf3\n.type __adddf3, %function\n"
                "__adddf3:\n  bx lr\n.size __adddf3, .-__adddf3\n")

# Wrong local copies of both, hidden as libgcc's are (called directly, not
# through the PLT): the subtraction flips the second sign and runs into an
# addition that returns its first argument.
OWN_ROUTINES = (".syntax unified\n.arm\n.text\n.global __subdf3\n.hidden __subdf3\n"
                ".type __subdf3, %function\n__subdf3:\n  eor r3, r3, #0x80000000\n"
                ".global __adddf3\n.hidden __adddf3\n.type __adddf3, %function\n"
                "__adddf3:\n  bx lr\n.size __adddf3, .-__adddf3\n"
                ".size __subdf3, .-__subdf3\n")

ROOT = None  # set by main()
# An argument of the rounded class for which each broken call gives another
# value: 2^52 + 3.5 rounds to even, 2^52 - 3.5 is exact (and 2.5 would not
# show a subtraction for the addition: -2.5 truncates to llrint(2.5)).
X = 3.5


def encoding(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def nearest(x):
    """llrint(x) to nearest, ties to even, for a finite x of the rounded class."""
    return round(fractions.Fraction(x)) & 0xFFFFFFFFFFFFFFFF


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


class Files:
    """The shipped files and what the cases make from them, in one folder."""

    def __init__(self, work):
        self.work = work
        members = elf_image.archive_members((ROOT / ARCHIVE).read_bytes())
        self.object_path = self.write("llrint.o", members[MEMBER])
        self.library = (ROOT / LIBRARY).read_bytes()
        self.debug = ROOT / DEBUG
        self.callers = {}

    def write(self, name, data, folder=None):
        folder = self.work / (folder or pathlib.Path(name).stem)
        folder.mkdir(exist_ok=True)
        path = folder / name
        path.write_bytes(data)
        return path

    # -- making files --

    def link(self, name, objects, library):
        """A shared object libllrint.so.1 of the objects, the support routines
        from libgcc (local copies), libgcc_s (through the PLT) or the objects."""
        folder = self.work / name
        folder.mkdir(exist_ok=True)
        out = folder / "libllrint.so.1"
        run([f"{TOOLS}gcc", "-shared", "-nostdlib", "-Wl,--build-id=sha1",
             "-Wl,-soname,libllrint.so.1", *map(str, objects), *([library] if library else []),
             "-o", str(out)])
        return out

    def assemble(self, name, source):
        path = self.work / f"{name}.s"
        path.write_text(source)
        run([f"{TOOLS}as", "-march=armv5te", str(path), "-o", str(path.with_suffix(".o"))])
        return path.with_suffix(".o")

    def call_relocation(self, blob, symbol_name):
        """The file offset of the BL that the object's R_ARM_CALL against symbol_name patches."""
        elf = elf_image.ElfFile(blob, MEMBER)
        for table in elf.sections:
            if table.type != elf_image.SHT_REL:
                continue
            symbols = elf.symbols_of(elf.sections[table.link])
            for offset, kind, index, _ in elf.relocations_of(table):
                if kind == R_ARM_CALL and symbols[index].name == symbol_name:
                    return elf.sections[table.info].offset + offset
        raise AssertionError(f"{MEMBER} has no R_ARM_CALL against {symbol_name}")

    # -- running --

    def caller(self, library, thumb):
        """armel_call_once.c, in Thumb or ARM state, linked against the library alone."""
        key = (library, thumb)
        if key not in self.callers:
            out = library.parent / f"call_once_{'thumb' if thumb else 'arm'}"
            run([f"{TOOLS}gcc", "-std=c11", "-O2", "-fno-builtin",
                 "-mthumb" if thumb else "-marm", "-I", str(HERE.parents[1] / "include"),
                 str(HERE / "armel_call_once.c"), "-o", str(out), str(library),
                 f"-Wl,-rpath,{library.parent}"])
            self.callers[key] = out
        return self.callers[key]

    def run_llrint(self, library, x, thumb=False, cpu=ARMV5TE_CPU):
        """(exit status, the result or None) of llrint(x) under qemu-arm on the cpu."""
        done = subprocess.run([*QEMU, "-cpu", cpu, str(self.caller(library, thumb)),
                               f"{encoding(x):016X}"], capture_output=True, text=True,
                              timeout=60)
        words = done.stdout.split()
        result = int(words[0], 16) if done.returncode == 0 and len(words) == 1 else None
        return done.returncode, result


def explore(path, debug_file=None):
    """llrint's paths to nearest, nothing proved."""
    image = elf_image.load_image(path, None, debug_file)
    machine = Machine(image, prove_machine_code.model_for(image), "llrint",
                      contract.DIRECTIONS["to-nearest"])
    return image, machine.explore()


class CallTargets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.files = Files(pathlib.Path(cls.directory.name))

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def refused(self, path, text, debug_file=None):
        with self.assertRaises((NotModelled, elf_image.ElfError)) as caught:
            explore(path, debug_file)
        self.assertIn(text, str(caught.exception))
        return str(caught.exception)

    def differs(self, original, broken, x, thumb=False, cpu=ARMV5TE_CPU):
        """The original returns llrint(x) under qemu-arm; the broken file does not."""
        self.assertEqual(self.files.run_llrint(original, x, thumb, cpu), (0, nearest(x)))
        status, result = self.files.run_llrint(broken, x, thumb, cpu)
        self.assertFalse(status == 0 and result == nearest(x),
                         f"{broken} returns llrint({x}) as the original does")
        return status, result

    # -- calls --

    def test_call_relocation_with_an_addend(self):
        files = self.files
        blob = bytearray(files.object_path.read_bytes())
        at = files.call_relocation(blob, "__subdf3")
        word = struct.unpack_from("<I", blob, at)[0]
        self.assertEqual(word, 0xEBFFFFFE)  # bl with the implicit addend -8, the PC bias
        struct.pack_into("<I", blob, at, word & 0xFF000000 | 0xFFFFFF)  # addend -4
        broken = files.write("plus4.o", bytes(blob))
        self.refused(broken, "reaches __subdf3 + 0x4, not the start of __subdf3")
        self.differs(files.link("plus4-original", [files.object_path], "-lgcc"),
                     files.link("plus4-linked", [broken], "-lgcc"), X)

    def test_own_routine_with_a_support_routines_name(self):
        files = self.files
        combined = files.work / "own-addition.o"
        run([f"{TOOLS}ld", "-r", str(files.object_path),
             str(files.assemble("own", OWN_ADDITION)), "-o", str(combined)])
        self.refused(combined, "a call of __adddf3 at 0x")
        self.refused(combined, "a routine of this relocatable file itself")
        # Its __subdf3 from libgcc_s: libgcc's would bring a second __adddf3.
        self.differs(files.link("own-original", [files.object_path], "-lgcc_s"),
                     files.link("own-linked", [combined], "-lgcc_s"), X)

    def test_own_routines_of_a_shared_object(self):
        # In a shared object the file's own routines are taken as their
        # operations only as a named dependency on a32.support_routines,
        # which must refute wrong ones.
        files = self.files
        library = files.link("own-shared", [files.object_path,
                                            files.assemble("own-both", OWN_ROUTINES)], "")
        _, exploration = explore(library)
        self.assertEqual(len(exploration.dependencies), 2)
        self.assertTrue(all("prover.a32.support_routines" in d for d in exploration.dependencies))
        done = subprocess.run([sys.executable, "-m", "prover.a32.support_routines",
                               str(library)], capture_output=True, text=True,
                              cwd=HERE.parents[1])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("2 claim(s) refuted", done.stdout)
        self.differs(files.link("own-original", [files.object_path], "-lgcc"), library, X)

    def plt_library(self):
        """The object linked against libgcc_s: (library, {routine: (PLT entry, GOT slot)})."""
        library = self.files.link("plt", [self.files.object_path], "-lgcc_s")
        image, exploration = explore(library)
        # The control: each call named by the slot its entry loads, the
        # platform's routine, and no dependency on this file's own code.
        self.assertEqual([call.name for call in exploration.calls()], ["__adddf3", "__subdf3"])
        self.assertEqual(exploration.dependencies, [])
        entries = {}
        for call in exploration.calls():
            target = int(call.where.split()[-1].lstrip("#"), 16)
            callee = image.call_target(target)
            self.assertFalse(callee.local)
            slot = int(callee.via.split("GOT slot ")[1].split(",")[0], 16)
            entries[call.name] = (target, slot)
        return library, entries

    def test_plt_entry_redirected(self):
        library, entries = self.plt_library()
        (add_entry, add_slot), (_, sub_slot) = entries["__adddf3"], entries["__subdf3"]
        blob = bytearray(library.read_bytes())
        at = self.file_offset(blob, add_entry + 8)  # ldr pc, [ip, #C]!
        word = struct.unpack_from("<I", blob, at)[0]
        self.assertEqual(word & 0xFFFFF000, 0xE5BCF000)
        struct.pack_into("<I", blob, at, word + (sub_slot - add_slot))
        broken = self.files.write("libllrint.so.1", bytes(blob), "plt-entry-redirected")
        _, exploration = explore(broken)
        self.assertEqual([call.name for call in exploration.calls()], ["__subdf3", "__subdf3"])
        found, _ = prove_machine_code.first_refutation(broken, "calls", out=io.StringIO(),
                                                       directions=["to-nearest"])
        self.assertIsNotNone(found)
        self.differs(library, broken, X)

    def test_got_slot_relocation_moved(self):
        library, entries = self.plt_library()
        (_, add_slot), (_, sub_slot) = entries["__adddf3"], entries["__subdf3"]
        blob = bytearray(library.read_bytes())
        elf = elf_image.ElfFile(bytes(blob), "plt")
        table = elf.by_name[".rel.plt"]
        for k, (offset, kind, _, _) in enumerate(elf.relocations_of(table)):
            if offset == add_slot and kind == R_ARM_JUMP_SLOT:
                struct.pack_into("<I", blob, table.offset + 8 * k, sub_slot)
                break
        else:
            self.fail(f"no JUMP_SLOT at 0x{add_slot:x}")
        broken = self.files.write("libllrint.so.1", bytes(blob), "got-slot-moved")
        self.refused(broken, f"loads the GOT slot 0x{add_slot:x}, whose relocations are none")
        status, _ = self.differs(library, broken, X)
        self.assertNotEqual(status, 0)

    def test_x86_64_plt_entries_named_by_their_slots(self):
        # x86-64 calls nothing in llrint, but its PLT entries decode as ARM's
        # do: each named by the slot its jmp loads, as objdump names it.
        work = self.files.work / "x86-64"
        work.mkdir()
        source = work / "calls.s"
        source.write_text(".text\n.global f\n.type f, @function\nf:\n  call foo@PLT\n"
                          "  call bar@PLT\n  ret\n.size f, .-f\n")
        run(["as", str(source), "-o", str(work / "calls.o")])
        library = work / "calls.so"
        run(["ld", "-shared", str(work / "calls.o"), "-o", str(library)])
        listing = run(["objdump", "-d", "-j", ".plt", str(library)]).stdout
        entries = {line.split("<")[1].split("@")[0]: int(line.split()[0], 16)
                   for line in listing.splitlines() if line.endswith("@plt>:")}
        self.assertEqual(set(entries), {"foo", "bar"})
        image = elf_image.load_image(library)
        for name, entry in entries.items():
            self.assertEqual(image.call_target(entry).names, (name,))
        # foo's entry made to load bar's slot (8 bytes on): now it is bar's.
        blob = bytearray(library.read_bytes())
        at = self.file_offset(blob, entries["foo"] + 2)
        struct.pack_into("<i", blob, at, struct.unpack_from("<i", blob, at)[0] + 8)
        redirected = work / "redirected.so"
        redirected.write_bytes(bytes(blob))
        self.assertEqual(elf_image.load_image(redirected).call_target(entries["foo"]).names,
                         ("bar",))

    def file_offset(self, blob, address):
        for section in elf_image.ElfFile(bytes(blob), LIBRARY).sections:
            if (section.flags & elf_image.SHF_ALLOC and section.type != elf_image.SHT_NOBITS
                    and section.address <= address < section.address + section.size):
                return section.offset + address - section.address
        raise AssertionError(f"0x{address:x} is in no section of the file")

    # -- returns --

    def return_patched(self, arch=None):
        """The shipped library with llrint's one bx lr made mov pc, lr (and
        Tag_CPU_arch made arch)."""
        blob = bytearray(self.files.library)
        function = elf_image.load_image(ROOT / LIBRARY, None, self.files.debug).function("llrint")
        start = self.file_offset(blob, function.address)
        words = struct.unpack_from(f"<{function.size // 4}I", blob, start)
        self.assertEqual(words.count(BX_LR), 1)
        struct.pack_into("<I", blob, start + 4 * words.index(BX_LR), MOV_PC_LR)
        name = "mov-pc-lr"
        if arch is not None:
            # Tag_CPU_name "5TE", then Tag_CPU_arch (6) = 4, ARMv5TE.
            marker = b"5TE\x00\x06\x04"
            self.assertEqual(blob.count(marker), 1)
            blob[blob.index(marker) + 5] = arch
            name += f"-arch{arch}"
        path = self.files.write("libllrint.so.1", bytes(blob), name)
        attributes = run([f"{TOOLS}readelf", "-A", str(path)]).stdout
        self.assertIn("Tag_CPU_arch: v7" if arch == 10 else "Tag_CPU_arch: v5TE", attributes)
        return path

    def test_mov_pc_lr_on_armv5te(self):
        original = ROOT / LIBRARY
        broken = self.return_patched()
        self.refused(broken, "mov pc, lr) does not switch back to a Thumb caller on ARMv5TE",
                     self.files.debug)
        # |x| < 0.5 takes the path of the bx lr.  An ARM caller is not hurt
        # (it returns to ARM state either way), a Thumb caller is.
        self.assertEqual(self.files.run_llrint(broken, 0.25), (0, 0))
        self.differs(original, broken, 0.25, thumb=True, cpu=ARMV5TE_CPU)

    def test_mov_pc_lr_on_armv7(self):
        broken = self.return_patched(arch=10)
        image, exploration = explore(broken, self.files.debug)
        self.assertEqual(len(exploration.paths), 8)
        # The shipped file's own routines: taken as the operations, and said so.
        self.assertEqual(len(exploration.dependencies), 2)
        self.assertTrue(all("prover.a32.support_routines" in d for d in exploration.dependencies))
        # What the return is about, proved: it reaches lr with sp and r4-r11 kept.
        report = prove_machine_code.prove_file(broken, None, self.files.debug, ["to-nearest"],
                                               out=io.StringIO(), claims=("abi",))
        self.assertEqual(report.counterexamples, [])
        self.assertEqual(self.files.run_llrint(broken, 0.25, thumb=True, cpu=ARMV7_CPU),
                         (0, nearest(0.25)))


def main():
    global ROOT
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="where the armel packages are unpacked")
    arguments, rest = parser.parse_known_args()
    ROOT = pathlib.Path(arguments.root)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
