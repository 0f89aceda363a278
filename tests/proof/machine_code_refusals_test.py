#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The machine-code prover refuses what it does not model, and says what it is.

Each case is a small armel, armhf (the hard-float attribute set) or s390x
file made here with the cross binutils (an object, an archive member, a shared object, stripped or with the wrong
debugging file): core.machine_code_proof.prove_file must stop with NotModelled or
ElfError, whose text names the cause, before any claim is checked.  A
big-endian ARM object is read (elf_image reads either byte order) and
refused by the byte order of the ARM model.  A silently
accepted relocation, call, store or loop would make a proof of code that
was never modelled.  Where a link puts an object's pieces: an address of
the object in its data is followed wherever .rodata lies (the accesses
proved), one in its code is refused, and so is .rodata reached from the
code at the distance this placement gives it, a number in the code.  armhf's
calls of the file's own functions: a BL of an ARM function (run in Thumb
state), a BLX, and a helper that returns elsewhere than its call left are
refused.  One positive case reads a function from an archive
member with a GNU long name.  RiscvRefusals does the same for riscv64
objects made with the RISC-V cross assembler: what riscv.decoder does not
decode, calls, CSRs and rounding modes outside the model, and files of
another RISC-V ABI (LP64 soft-float, RV32).  A64Refusals: arm64 objects for
what the A64 model refuses (a store outside the frame, a sign-extending load,
a call of another file's function,
single precision, a vector operation, an FPCR it cannot read, another
system register, an indirect branch, a GOT relocation, a big-endian file);
and positive cases: FPCR saved and restored through MRS and MSR keeps the
convention's claim, and the same code without the restore is refuted; a
frame byte never written read into a scratch register keeps it, into a
callee-saved one it is refuted.
IA32Refusals: i386 objects for what the IA-32 model refuses (an x87
instruction outside it, a stack underflow, the caller's precision field
used, a control word that unmasks an exception, a called routine that
branches, a load through the GOT).  PowerRefusals: ppc64el objects for what
the Power model refuses (an instruction outside it, a record form, a branch
that counts down CTR, a write of FPSCR, the ELFv1 ABI).  CallRefusals:
x86-64 objects whose llrint calls a function of the file: a local one is
followed through its frame and proved (and src/llrint.cpp at -O0, which
calls its helpers), a chain of eight calls too; a weak one, one in a COMDAT
group, a global one (in an object, and through the PLT of a shared object),
a ninth call deep and a local function that calls itself are refused by
name.
"""

import io
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.core import elf_image  # noqa: E402
from prover.core import machine_code_proof as prove_machine_code  # noqa: E402
from prover.core.symbolic_machine import NotModelled  # noqa: E402

TOOLS = "arm-linux-gnueabi-"
S390X_TOOLS = "s390x-linux-gnu-"


def function(body, data=""):
    """Assembly of a global function llrint with the given body."""
    return (".syntax unified\n.arm\n.text\n.global llrint\n.type llrint, %function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n{data}\n")


def s390x_function(body, data=""):
    return (".text\n.global llrint\n.type llrint, @function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n{data}\n")


# (name, assembly, text the refusal must contain)
S390X_CASES = (
    # capstone 4 has no sfpc: the refusal names its bytes.
    ("an FPC load", s390x_function("  sfpc %r3\n  lghi %r2,0\n  br %r14"),
     "[b3840030] (undecodable)"),
    ("an instruction outside the model", s390x_function("  msgr %r2,%r3\n  br %r14"),
     "msgr %r2, %r3"),
    ("rosbg's test-only form", s390x_function("  rosbg %r2,%r3,128+32,63,0\n  br %r14"),
     "test-only"),
    # x may be a signalling NaN, and the caller's invalid mask one.
    ("an addition whose trap the caller may have enabled",
     s390x_function("  larl %r1,1f\n  adb %f0,0(%r1)\n  lgdr %r2,%f0\n  br %r14",
                    ".section .rodata\n.balign 8\n1:\n  .quad 0x4330000000000000"),
     "a trap"),
)

OBJECT_CASES = (
    ("an instruction outside the model", function("  mul r0, r1, r0\n  bx lr"), "mul r0, r1, r0"),
    ("a call of another routine", function("  push {r4, lr}\n  bl abort\n  pop {r4, pc}"),
     "a call of abort"),
    ("an indirect branch", function("  bx r3"), "indirect branch"),
    ("a loop without a bound", function("1:\n  add r0, r0, #1\n  b 1b"),
     "a loop it cannot bound"),
    ("a read of writable data",
     function("  ldr r2, 1f\n2:\n  add r2, pc, r2\n  ldr r0, [r2]\n  bx lr\n"
              "1:\n  .word counter - (2b + 8)", ".data\ncounter:\n  .word 0"),
     "not a read-only byte"),
    ("a relocation outside the model",
     function("  movw r0, #:lower16:table\n  bx lr", ".section .rodata\ntable:\n  .word 0"),
     "R_ARM_MOVW_ABS_NC"),
    ("a store outside the frame", function("  str r0, [r1]\n  bx lr"), "only the frame"),
    ("a branch out of the function", function("  b elsewhere", ".text\nelsewhere:\n  bx lr"),
     "a branch out of llrint"),
)


def thumb1(body):
    """A global Thumb function llrint, assembled for ARMv5TE (Thumb-1 only)."""
    return (".syntax unified\n.thumb\n.text\n.global llrint\n.thumb_func\n"
            f".type llrint, %function\nllrint:\n{body}\n.size llrint, .-llrint\n")


# armel Thumb (t32.thumb1_model): (name, assembly, text the refusal must
# contain).  .inst puts a Thumb-2 encoding where the assembler of ARMv5TE
# would not, the file's attributes staying Thumb-1.
THUMB1_CASES = (
    ("a 32-bit Thumb-2 form", thumb1("  .inst.w 0xf04f0000\n  movs r1, #0\n  bx lr"),
     "a 32-bit Thumb-2 instruction is Thumb-2, and the file's Tag_THUMB_ISA_use is Thumb-1"),
    ("CBZ", thumb1("  movs r1, #0\n  .inst.n 0xb100\n  movs r0, #0\n  bx lr"),
     "CBZ/CBNZ is Thumb-2"),
    ("NOP before ARMv6T2", thumb1("  .inst.n 0xbf00\n  movs r0, #0\n  movs r1, #0\n  bx lr"),
     "a 16-bit hint (NOP) is ARMv6T2's and ARMv6-M's, not on ARMv5TE"),
    ("UXTB before ARMv6", thumb1("  .inst.n 0xb2c0\n  movs r1, #0\n  bx lr"),
     "UXTB is ARMv6's, not on ARMv5TE"),
    ("a call of another routine", thumb1("  push {r4, lr}\n  bl abort\n  pop {r4, pc}"),
     "a call of abort"),
    # R_ARM_THM_CALL's addend is not the BL's -4: the call lands inside the routine.
    ("a call past a routine's start",
     thumb1("  push {r4, lr}\n  bl __adddf3 + 4\n  pop {r4, pc}"),
     "reaches __adddf3 + 0x4, not the start of __adddf3"),
    ("a MOV of two low registers in the high-register form",
     thumb1("  .inst.n 0x4608\n  movs r1, #0\n  bx lr"), "unpredictable on ARMv5TE"),
)


def hard_float(body, thumb=True):
    """A global function llrint under the hard-float convention (Tag_ABI_VFP_args)."""
    mode = ".thumb\n.thumb_func\n" if thumb else ".arm\n"
    return (".syntax unified\n.fpu vfpv3\n.eabi_attribute 28, 1\n.text\n.global llrint\n"
            f"{mode}.type llrint, %function\nllrint:\n{body}\n.size llrint, .-llrint\n")


# A local ARM function right after a 6-byte llrint (push, a 32-bit call, pop): at 0x8.
ARM_HELPER = ".arm\n.type helper, %function\nhelper:\n  bx lr\n.size helper, .-helper\n"

# armhf (t32.model): (name, assembly, text the refusal must contain)
HARD_FLOAT_CASES = (
    ("A32 code", hard_float("  mov r0, #0\n  mov r1, #0\n  bx lr", thumb=False),
     "A32 code under the hard-float convention"),
    ("a Thumb-2 instruction outside the model", hard_float("  muls r0, r1, r0\n  bx lr"),
     "MUL is not modelled"),
    ("a write of FPSCR", hard_float("  vmsr fpscr, r0\n  bx lr"), "vmsr fpscr, r0"),
    ("a doubleword register beyond VFPv3-D16",
     hard_float("  vadd.f64 d16, d0, d0\n  vmov r0, r1, d16\n  bx lr"),
     "VFPv3-D16 has d0-d15 only"),
    # A BL keeps Thumb state: the local ARM function at 0x8 would run as
    # Thumb code (the assembler writes a BLX, so the BL is given as .inst).
    ("a BL of the file's own ARM function",
     hard_float("  push {r4, lr}\n  .inst.w 0xf000f801\n  pop {r4, pc}") + ARM_HELPER,
     "ARM code reached in Thumb state"),
    ("a BLX of the file's own ARM function",
     hard_float("  push {r4, lr}\n  bl helper\n  pop {r4, pc}") + ARM_HELPER,
     "BLX (immediate) switches to ARM state"),
    # The helper returns two bytes past the call's return address.
    ("a local call that returns elsewhere",
     hard_float("  push {r4, lr}\n  bl helper\n  pop {r4, pc}")
     + ".thumb\n.thumb_func\n.type helper, %function\nhelper:\n  add.w lr, lr, #2\n"
     "  bx lr\n.size helper, .-helper\n",
     "returns elsewhere than to the address its call"),
)


# Bare-metal Cortex-M (t32.cortex_m_model, t32.cortex_m4f_model): (name,
# arm-none-eabi-as options, assembly, text the refusal must contain).  The
# routines are the run-time ABI's there and GNU/Linux's on armel.
CORTEX_M_CASES = (
    ("GNU/Linux's routine name on bare metal", ("-mcpu=cortex-m3",),
     thumb1("  push {r4, lr}\n  bl __adddf3\n  pop {r4, pc}"),
     "on bare-metal EABI the routines are __aeabi_dadd and __aeabi_dsub"),
    ("a 32-bit Thumb-2 form on ARMv6-M", ("-mcpu=cortex-m0plus",),
     thumb1("  .inst.w 0xf04f0000\n  movs r1, #0\n  bx lr"),
     "the file's Tag_THUMB_ISA_use is Thumb-1"),
    ("IT on ARMv6-M", ("-mcpu=cortex-m0plus",),
     thumb1("  cmp r0, #0\n  .inst.n 0xbf08\n  movs r1, #0\n  bx lr"), "IT is Thumb-2"),
    ("BLX (immediate)", ("-mcpu=cortex-m3",),
     thumb1("  push {r4, lr}\n  .inst.w 0xf000e800\n  pop {r4, pc}"),
     "BLX (immediate) is undefined on the M profile"),
    ("ARMv8-M Baseline", ("-march=armv8-m.base",), thumb1("  movs r0, #0\n  bx lr"),
     "ARMv8-M.baseline"),
    ("a double-precision operation on FPv4-SP",
     ("-mcpu=cortex-m4", "-mfpu=fpv4-sp-d16", "-mfloat-abi=hard"),
     ".eabi_attribute 28, 1\n" + thumb1("  .inst.w 0xee300b01\n  vmov r0, r1, d0\n  bx lr"),
     "FPv4-SP has singles only"),
)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.work = pathlib.Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()

    def assemble(self, name, source, *options, tools=TOOLS):
        path = self.work / f"{name}.s"
        path.write_text(source)
        march = ["-march=armv7-a"] if tools == TOOLS else ["-march=z196"]
        subprocess.run([f"{tools}as", *march, *options, str(path), "-o",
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

    def test_thumb1_objects(self):
        for number, (name, source, text) in enumerate(THUMB1_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"thumb{number}", source, "-march=armv5te"), text)

    def test_cortex_m_objects(self):
        for number, (name, options, source, text) in enumerate(CORTEX_M_CASES):
            with self.subTest(name):
                path = self.work / f"cortex_m{number}.s"
                path.write_text(source)
                subprocess.run(["arm-none-eabi-as", *options, str(path), "-o",
                                str(path.with_suffix(".o"))], check=True)
                self.assertTrue(elf_image.load_image(path.with_suffix(".o")).bare_metal_eabi)
                self.refused(path.with_suffix(".o"), text)

    def test_bare_metal_routine_name_on_gnu_linux(self):
        # armel's libgcc has __aeabi_dadd as an alias, but the source calls
        # GNU/Linux's name there: the other is refused, named.
        path = self.assemble("eabi_name", thumb1("  push {r4, lr}\n  bl __aeabi_dadd\n"
                                                 "  pop {r4, pc}"), "-march=armv5te")
        self.assertFalse(elf_image.load_image(path).bare_metal_eabi)
        self.refused(path, "on GNU/Linux the routines are __adddf3 and __subdf3")

    def test_hard_float_objects(self):
        for number, (name, source, text) in enumerate(HARD_FLOAT_CASES):
            with self.subTest(name):
                path = self.assemble(f"hard{number}", source)
                self.assertTrue(elf_image.load_image(path).arm_hard_float)
                self.refused(path, text)

    def test_s390x_objects(self):
        for number, (name, source, text) in enumerate(S390X_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"s390x{number}", source, tools=S390X_TOOLS), text)

    def test_big_endian_is_not_misread(self):
        # Read in its own byte order, refused by the little-endian ARM model.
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

    def test_addresses_that_a_link_sets(self):
        # An object's address in its data moves with the object: read through
        # it, the table is a place of the file, and the accesses are proved.
        table = ".section .rodata\n.balign 8\ntable:\n  .word 0, 0\npointer:\n  .word table\n"
        moved = function("  ldr r2, offset\nanchor:\n  add r2, pc, r2\n  ldr r2, [r2]\n"
                         "  ldrd r0, r1, [r2]\n  bx lr\noffset:\n  .word pointer - (anchor + 8)",
                         table)
        report = prove_machine_code.prove_file(self.assemble("moved", moved),
                                               directions=["to-nearest"], claims=("abi",))
        self.assertEqual(report.counterexamples, [])
        # The same address in the code: the model would take it as a number.
        self.refused(self.assemble("in_code", function("  ldr r2, =table\n  ldrd r0, r1, [r2]\n"
                                                       "  bx lr\n.ltorg", table)),
                     "an address that a link sets where it puts the symbol, in code")

        # The table reached at the distance from the code that this placement
        # gives it, a number in the code: a link may put .rodata elsewhere.
        def at_distance(distance):
            return self.assemble("distance", function(
                "  ldr r3, distance\n  add r2, pc, r3\n  ldrd r0, r1, [r2]\n  bx lr\n"
                f"distance:\n  .word {distance}", table))
        image = elf_image.load_image(at_distance(0))
        rodata = next(s for s in image.loaded if s.name == ".rodata")
        distance = rodata.address - (image.function("llrint").address + 4 + 8)
        self.assertEqual(elf_image.load_image(at_distance(distance)).read_only(
            image.function("llrint").address + 16, 4), distance.to_bytes(4, "little"))
        self.refused(at_distance(distance), "not at one place of the file wherever")

    def test_archive_member_with_a_long_name(self):
        member = self.work / "a_member_with_a_long_name.o"
        self.assemble("long", function("  mov r0, #0\n  mov r1, #0\n  bx lr")).rename(member)
        # Another routine: a second llrint would be refused (which one a link binds).
        other = self.assemble("short", function("  bx lr").replace("llrint", "other"))
        archive = self.work / "libcases.a"
        subprocess.run([f"{TOOLS}ar", "rcs", str(archive), str(other), str(member)],
                       check=True)
        image = elf_image.load_image(archive, member.name)
        found = image.function("llrint")
        self.assertEqual(found.size, 12)
        self.assertEqual(image.fetch(found.address, 4), bytes.fromhex("0000a0e3"))
        self.refused(archive, "name a member")


# ---- RISC-V ----

RISCV_TOOLS = "riscv64-linux-gnu-"


def riscv_function(body):
    return (".text\n.global llrint\n.type llrint, @function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n")


# (name, assembly, as options, text the refusal must contain)
RISCV_CASES = (
    ("an instruction outside the decoder", riscv_function("  mul a0, a0, a1\n  ret"), (),
     "M extension"),
    ("a call, by its relocation", riscv_function("  call abort\n  ret"), (),
     "a call of abort (R_RISCV_CALL_PLT against abort"),
    ("a jump through a register that links", riscv_function("  jalr a5\n  ret"), (),
     "a call (jalr that links)"),
    ("a CSR other than fflags, frm and fcsr", riscv_function("  csrr a0, cycle\n  ret"), (),
     "the CSR 0xc00 is not modelled"),
    ("a reserved static rounding mode",
     riscv_function("  .word 0x02d7d7d3\n  ret"), (), "reserved rounding mode 5"),
    ("frm set from a register, then a dynamic rounding",
     riscv_function("  fsrm a0\n  fadd.d fa0, fa0, fa0\n  ret"), (),
     "frm is not a known value"),
    ("the soft-float LP64 ABI", riscv_function("  ret"), ("-mabi=lp64",), "is not LP64D"),
    ("RV32 code", riscv_function("  ret"), ("-march=rv32gc", "-mabi=ilp32d"),
     "32-bit RISC-V"),
    ("alignment padding that the linker shrinks",
     riscv_function("  c.li a0, 0\n  .p2align 3\n  ret"), (), "R_RISCV_ALIGN"),
)


class RiscvRefusals(unittest.TestCase):
    setUp, tearDown, refused = Refusals.setUp, Refusals.tearDown, Refusals.refused

    def assemble(self, name, source, *options):
        path = self.work / f"{name}.s"
        path.write_text(source)
        if not any(option.startswith("-march") for option in options):
            options = ("-march=rv64gc",) + options
        if not any(option.startswith("-mabi") for option in options):
            options = options + ("-mabi=lp64d",)
        subprocess.run([f"{RISCV_TOOLS}as", *options, str(path), "-o",
                        str(path.with_suffix(".o"))], check=True)
        return path.with_suffix(".o")

    def test_objects(self):
        for number, (name, source, options, text) in enumerate(RISCV_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"riscv{number}", source, *options), text)


# A64 (arm64): what its model refuses, assembled by the aarch64 binutils.
A64_TOOLS = "aarch64-linux-gnu-"


def a64_function(body, data=""):
    return (".text\n.global llrint\n.type llrint, %function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n{data}\n")


A64_CASES = (
    ("a store outside the frame", a64_function("  str x0, [x1]\n  ret"), "only the frame"),
    ("a sign-extending load", a64_function("  ldrsb w0, [x1]\n  ret"),
     "other than LDR/STR"),
    ("a call of another file's function", a64_function("  bl abort\n  ret"),
     "a call of abort (R_AARCH64_CALL26 against abort at 0x10000): not a function of "
     "this file"),
    ("single precision", a64_function("  fadd s0, s0, s1\n  ret"), "on other than doubles"),
    ("a vector operation", a64_function("  add v0.2d, v0.2d, v1.2d\n  ret"),
     "only scalar FP"),
    ("FPCR written from a register before an addition",
     a64_function("  msr fpcr, x1\n  fadd d0, d0, d1\n  ret"), "not provably zero"),
    ("another system register", a64_function("  mrs x0, tpidr_el0\n  ret"),
     "other than FPCR and FPSR"),
    ("an indirect branch", a64_function("  br x1"), "other than RET"),
    ("a relocation outside the model",
     a64_function("  adrp x0, :got:table\n  ldr x0, [x0, :got_lo12:table]\n  ret",
                  ".section .rodata\ntable:\n  .quad 0"), "R_AARCH64_ADR_GOT_PAGE"),
)


class A64Refusals(unittest.TestCase):
    setUp, tearDown, refused = Refusals.setUp, Refusals.tearDown, Refusals.refused

    def assemble(self, name, source, *options):
        path = self.work / f"{name}.s"
        path.write_text(source)
        subprocess.run([f"{A64_TOOLS}as", *options, str(path), "-o",
                        str(path.with_suffix(".o"))], check=True)
        return path.with_suffix(".o")

    def test_objects(self):
        for number, (name, source, text) in enumerate(A64_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"a64_case{number}", source), text)

    def test_big_endian_is_not_misread(self):
        self.refused(self.assemble("a64_big", a64_function("  ret"), "-EB"), "big-endian")

    def test_control_state_saved_and_restored(self):
        """FPCR and FPSR through MRS and MSR: the bits an MSR keeps are the
        implementation's, and it keeps those the caller has, so a restore is
        the caller's FPCR again; without the restore the claim is refuted."""
        body = ("  mrs x1, fpcr\n  mrs x2, fpsr\n  msr fpcr, xzr\n{restore}"
                "  msr fpsr, x2\n  mov x0, #0\n  ret")
        for restore, refuted in (("  msr fpcr, x1\n", False), ("", True)):
            with self.subTest(restored=not refuted):
                path = self.assemble(f"a64_saved{int(refuted)}",
                                     a64_function(body.format(restore=restore)))
                report = prove_machine_code.prove_file(path, directions=["upward"],
                                                       claims=("abi",), out=io.StringIO())
                self.assertEqual(bool(report.counterexamples), refuted)

    def test_frame_bytes_never_written(self):
        """A frame byte read before anything wrote it is any value: loaded into a
        scratch register it keeps the convention's claim, into x19 (callee-saved)
        the claim is refuted, since the byte need not be x19's."""
        body = "  sub sp, sp, #16\n  ldr {register}, [sp, #8]\n  add sp, sp, #16\n" \
            "  mov x0, #0\n  ret"
        for register, refuted in (("x9", False), ("x19", True)):
            with self.subTest(register=register):
                path = self.assemble(f"a64_unwritten_{register}",
                                     a64_function(body.format(register=register)))
                report = prove_machine_code.prove_file(path, directions=["to-nearest"],
                                                       claims=("abi",), out=io.StringIO())
                self.assertEqual(bool(report.counterexamples), refuted)


# IA-32, made with the i686 cross binutils: what ia32_model refuses.
IA32_TOOLS = "i686-linux-gnu-"


def ia32_function(body, data=""):
    return (".text\n.globl llrint\n.type llrint, @function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n{data}\n")


# x at 4(%esp): loaded with fldl it is st(0).
IA32_CASES = (
    ("an x87 instruction outside the model",
     ia32_function("  fldl 4(%esp)\n  fmull 4(%esp)\n  fstp %st(0)\n  xor %eax, %eax\n"
                   "  xor %edx, %edx\n  ret"), "fmul"),
    ("an x87 stack underflow", ia32_function("  fstp %st(0)\n  ret"), "stack underflow"),
    ("the caller's precision field used for an addition",
     ia32_function("  fldl 4(%esp)\n  faddl 4(%esp)\n  fstp %st(0)\n  ret"),
     "precision field"),
    ("a control word that unmasks an exception",
     ia32_function("  mov $0x0260, %eax\n  push %eax\n  fldcw (%esp)\n  pop %eax\n  ret"),
     "does not provably mask every exception"),
    ("a called routine that branches",
     ia32_function("  call helper\n  ret", ".type helper, @function\nhelper:\n"
                   "  test %eax, %eax\n  je 1f\n1:\n  ret"),
     "only straight-line routines are followed"),
    ("a load through the GOT",
     ia32_function("  call 1f\n1:\n  pop %ecx\n  addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx\n"
                   "  movl counter@GOT(%ecx), %eax\n  ret", ".data\ncounter:\n  .long 0"),
     "R_386_GOT32"),
)


class IA32Refusals(unittest.TestCase):
    def test_objects(self):
        with tempfile.TemporaryDirectory() as directory:
            work = pathlib.Path(directory)
            for number, (name, source, text) in enumerate(IA32_CASES):
                with self.subTest(name):
                    path = work / f"ia32_{number}.s"
                    path.write_text(source)
                    subprocess.run([f"{IA32_TOOLS}as", "--32", str(path), "-o",
                                    str(path.with_suffix(".o"))], check=True)
                    with self.assertRaises((NotModelled, elf_image.ElfError)) as caught:
                        prove_machine_code.prove_file(path.with_suffix(".o"),
                                                      directions=["to-nearest"])
                    self.assertIn(text, str(caught.exception))


# ppc64el (Power ISA, ELFv2): what power.model does not model.
POWER_TOOLS = "powerpc64le-linux-gnu-"


def power_function(body, abi=2):
    return (f".abiversion {abi}\n.text\n.globl llrint\n.type llrint, @function\n"
            f"llrint:\n{body}\n.size llrint, .-llrint\n")


POWER_CASES = (
    ("an instruction outside the model", power_function("  fmul 1, 1, 1\n  blr"),
     "fmul f1, f1, f1"),
    ("a record form", power_function("  fadd. 1, 1, 1\n  blr"), "Rc = 1"),
    ("a branch that counts down CTR", power_function("1:\n  bdnz 1b\n  blr"),
     "decrements CTR"),
    ("a write of FPSCR", power_function("  mtfsb1 30\n  blr"), "mtfsb1"),
    ("the ELFv1 ABI", power_function("  blr", abi=1), "only the ELFv2 ABI"),
    ("a move from an SPR other than lr", power_function("  mfctr 3\n  blr"),
     "mfspr of SPR 9"),
    ("a call of another file's function", power_function("  bl helper\n  nop\n  blr"),
     "not a function of this file"),
    # A bl to a function with a local entry whose offset the assembler filled
    # in (no R_PPC64_REL24 for the link to move to the local entry): it would
    # run the global entry's TOC set-up from a stale r12.
    ("a bl resolved by hand to a function with a local entry",
     ".type helper, @function\nhelper:\n0:\n  addis 2, 12, .TOC.-0b@ha\n"
     "  addi 2, 2, .TOC.-0b@l\n  .localentry helper, .-helper\n  blr\n"
     ".size helper, .-helper\n"
     + power_function("  mflr 0\n  std 0, 16(1)\n  stdu 1, -32(1)\n"
                      "  .long 0x48000001 | ((helper - .) & 0x03FFFFFC)\n"
                      "  addi 1, 1, 32\n  ld 0, 16(1)\n  mtlr 0\n  blr"),
     "resolved without a relocation"),
)


class PowerRefusals(unittest.TestCase):
    def test_objects(self):
        with tempfile.TemporaryDirectory() as directory:
            for number, (name, source, text) in enumerate(POWER_CASES):
                with self.subTest(name):
                    path = pathlib.Path(directory) / f"power{number}.s"
                    path.write_text(source)
                    subprocess.run([f"{POWER_TOOLS}as", "-mpower9", str(path), "-o",
                                    str(path.with_suffix(".o"))], check=True)
                    with self.assertRaises((NotModelled, elf_image.ElfError)) as caught:
                        prove_machine_code.prove_file(path.with_suffix(".o"),
                                                      directions=["to-nearest"])
                    self.assertIn(text, str(caught.exception))




# Calls of the file's own functions (x86-64, made with the host's binutils and
# GCC): a local one is followed, its frame on the stack, and proved; a weak,
# COMDAT or global one, and a chain deeper than the bound, are refused by name.
def x64_calling(helper, call="call helper", section=".text"):
    """llrint, which calls helper from a frame of its own, then returns 0."""
    return (f".intel_syntax noprefix\n.section {section}\n{helper}"
            ".type helper, @function\nhelper:\n  push rbp\n  mov rbp, rsp\n"
            "  mov qword ptr [rbp - 8], 0\n  mov rax, qword ptr [rbp - 8]\n  pop rbp\n  ret\n"
            ".size helper, .-helper\n"
            ".text\n.globl llrint\n.type llrint, @function\nllrint:\n  push rbp\n"
            f"  mov rbp, rsp\n  {call}\n  pop rbp\n  ret\n.size llrint, .-llrint\n")


def x64_chain(depth):
    """llrint calling f1, which calls f2, ..., f<depth>, each local."""
    functions = "".join(
        f".type f{k}, @function\nf{k}:\n  push rbp\n  mov rbp, rsp\n"
        + (f"  call f{k + 1}\n" if k < depth else "  xor eax, eax\n")
        + f"  pop rbp\n  ret\n.size f{k}, .-f{k}\n" for k in range(1, depth + 1))
    return (".intel_syntax noprefix\n.text\n" + functions
            + ".globl llrint\n.type llrint, @function\nllrint:\n  push rbp\n  mov rbp, rsp\n"
            "  call f1\n  pop rbp\n  ret\n.size llrint, .-llrint\n")


CALL_CASES = (
    ("a weak function", x64_calling(".weak helper\n"), "a call of helper, a weak definition"),
    ("a function in a COMDAT group",
     x64_calling("", section='.text.helper,"axG",@progbits,helper,comdat'),
     "a call of helper, in the COMDAT group"),
    ("a global function of an object", x64_calling(".globl helper\n"),
     "a call of helper, a global symbol: a link into a shared object may bind it to another "
     "definition (interposable)"),
    ("a chain of calls deeper than the bound", x64_chain(9),
     "a call of f9 deeper than 8 calls (f1 -> f2 -> f3 -> f4 -> f5 -> f6 -> f7 -> f8)"),
    ("a local function that calls itself", x64_chain(1).replace("  xor eax, eax\n",
                                                                  "  call f1\n"),
     "a call of f1 deeper than 8 calls (f1 -> f1 -> f1"),
    ("llrint calling itself, a global symbol", x64_calling("", call="call llrint"),
     "a call of llrint, a global symbol"),
)


class CallRefusals(unittest.TestCase):
    setUp, tearDown, refused = Refusals.setUp, Refusals.tearDown, Refusals.refused

    def assemble(self, name, source):
        path = self.work / f"{name}.s"
        path.write_text(source)
        subprocess.run(["as", str(path), "-o", str(path.with_suffix(".o"))], check=True)
        return path.with_suffix(".o")

    def test_refused(self):
        for number, (name, source, text) in enumerate(CALL_CASES):
            with self.subTest(name):
                self.refused(self.assemble(f"calls{number}", source), text)

    def test_local_calls_followed(self):
        """A local function's call and return, and a chain as deep as the bound,
        followed through their frames: the convention's claim proved."""
        for name, source in (("local", x64_calling("")), ("chain", x64_chain(8))):
            with self.subTest(name):
                report = prove_machine_code.prove_file(
                    self.assemble(f"calls_{name}", source), directions=["to-nearest"],
                    claims=("abi",), out=io.StringIO())
                self.assertFalse(report.counterexamples)

    def test_unoptimised_build_proved(self):
        """src/llrint.cpp at -O0 calls its helpers (internal linkage): followed and
        proved, the result and the convention to nearest."""
        source = pathlib.Path(__file__).resolve().parents[2]
        path = self.work / "llrint_O0.o"
        subprocess.run(["g++-12", "-std=c++20", "-O0", f"-I{source / 'include'}", "-c",
                        str(source / "src" / "llrint.cpp"), "-o", str(path)], check=True)
        report = prove_machine_code.prove_file(path, directions=["to-nearest"],
                                               claims=("result", "abi"), out=io.StringIO())
        self.assertFalse(report.counterexamples)

    def test_global_function_of_a_shared_object(self):
        """In a shared object a call of its own global function goes through the
        PLT, whose slot the loader may bind to another object's definition."""
        path = self.assemble("calls_shared", x64_calling(".globl helper\n",
                                                         call="call helper@PLT"))
        shared = path.with_suffix(".so")
        subprocess.run(["ld", "-shared", str(path), "-o", str(shared)], check=True)
        self.refused(shared, "a symbol this file defines: the loader may bind the slot to "
                     "this file's or another's")


if __name__ == "__main__":
    unittest.main()
