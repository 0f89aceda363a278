# SPDX-License-Identifier: MIT
"""s390x in Unicorn: the engine, the instruction check's target, the whole-function runs.

Unicorn 2.0.1's S390X engine (QEMU's s390x code generator, big-endian) is
what z.model is checked against; no one here wrote it.  What its
Python binding does not give, and how it is reached here instead:

- the floating-point registers: reg_read/reg_write of UC_S390X_REG_F0-F15
  give 0 and change nothing.  They are loaded and stored by code, `ld` and
  `std` of all sixteen from a scratch page, run before and after;
- FPC has no register id: `sfpc` sets it before and `efpc` reads it after,
  in the same scratch code.  Unicorn keeps FPC's IEEE flags: an inexact
  adb sets its inexact flag (0x00080000), which the check compares;
- the condition code is PSWM's bits 18-19 (1 << 44 for cc 1): written and
  read there;
- the engine starts in the 24-bit addressing mode with CR0's AFP-register
  control off (every BFP instruction and f1, f3, f5, f7-f15 would be a
  data exception).  PSWM is set to the 64-bit mode (EA and BA, 0x180000000)
  and CR0's AFP bit (0x40000) is loaded with `lctlg` once, the engine
  starting in the supervisor state.

- a run with an instruction count after one without costs the engine its
  translations (20 ms a run): every run here gives a count;
- a branch to the `until` address stops with an exception when that
  address starts a page: llrint's runs return inside the landing page.

    engine()                      (Uc, register ids) of a new engine
    Target(image, module)    the core.instruction_check target
    S390xRuns(image, isa, module) llrint run whole, for core.function_runs

The target's states: random general and floating-point registers (the
doubles that decide an addition often: zeros, subnormals, extremes,
infinities, NaNs, the rounding range, the bias, values near 2^52), a random
cc, an FPC with random flags, DXC and DFP rounding mode, the masks of
divide-by-zero and quantum only (an addition never recognises those, so no
state traps) and the BFP rounding mode of the direction; a register read by
the instruction is often a value that decides (0, 1, the sign bit and its
neighbours, the immediate and its neighbours, 32-bit operands in the low
word under random high bits), a shift's base register gives the counts 0,
1, 31, 32, 33, 63, 64, 255 with random upper bits after the displacement is
added, r14 is an address of the landing page, and a memory operand is aimed
at the stack window (from r15, or from another base register set to sp0
plus an offset: a frame pointer, as -O0 code keeps one in r11; always so for
a store and for lmg) or at a read-only region of the file (base and index).  Compared: every general and floating-point
register, the cc, FPC's control bits and flags, the next pc or the returned
address, the stack window.  One case is left out of the cc's comparison:
sr's 0 - 0x80000000, where Unicorn 2.0.1 is wrong (Target.cc_defect);
z.qemu_check compares it against qemu-s390x 7.2.
"""

import z3
from unicorn import UC_ARCH_S390X, UC_MODE_BIG_ENDIAN, Uc
from unicorn import s390x_const as S

from prover.core import instruction_check as check
from prover.core import llrint_contract as contract
from prover.core.emulation import Emulation, EmulatorTables
from prover.core.function_runs import EmulatorRuns, return_differences
from prover.core.symbolic_machine import State
from prover.z import model as s390x_model

MASK32 = 0xFFFFFFFF
MASK64 = (1 << 64) - 1

REGISTERS = {**{f"r{k}": getattr(S, f"UC_S390X_REG_R{k}") for k in range(16)},
             "pc": S.UC_S390X_REG_PC, "pswm": S.UC_S390X_REG_PSWM}
PSW_64_BIT = 0x0000000180000000  # EA and BA: the 64-bit addressing mode
PSW_CC_SHIFT = 44  # PSW bits 18-19
CR0_AFP = 0x40000  # CR0 bit 45: the AFP registers and BFP instructions
# A page of code and one of data that llrint never sees: apart, since a
# write to a page of code makes QEMU translate that code again.
SCRATCH = 0x7FFF_FFD0_0000
SCRATCH_DATA = SCRATCH + 0x1000  # sixteen doublewords, then CR0's new value

# Scratch code: base r1, FPC through r2.
LCTLG_CR0 = bytes.fromhex("eb00" "1080" "002f")  # lctlg %c0,%c0,128(%r1)
SFPC_R2 = bytes.fromhex("b3840020")
EFPC_R2 = bytes.fromhex("b38c0020")


def ld(k, offset):
    return bytes((0x68, k << 4, 0x10 | offset >> 8, offset & 0xFF))


def std(k, offset):
    return bytes((0x60, k << 4, 0x10 | offset >> 8, offset & 0xFF))


SET_FLOATING = b"".join(ld(k, 8 * k) for k in range(16)) + SFPC_R2
GET_FLOATING = b"".join(std(k, 8 * k) for k in range(16)) + EFPC_R2
# Where each piece of scratch code lies.
AT_LCTLG, AT_SET, AT_GET = SCRATCH, SCRATCH + 0x100, SCRATCH + 0x200


def engine():
    """A new S390X engine in the 64-bit mode with the AFP registers on, and its ids."""
    uc = Uc(UC_ARCH_S390X, UC_MODE_BIG_ENDIAN)
    uc.mem_map(SCRATCH, 0x2000)
    uc.reg_write(S.UC_S390X_REG_PSWM, PSW_64_BIT)
    for address, code in ((AT_LCTLG, LCTLG_CR0), (AT_SET, SET_FLOATING), (AT_GET, GET_FLOATING)):
        uc.mem_write(address, code)
    uc.mem_write(SCRATCH_DATA + 128, CR0_AFP.to_bytes(8, "big"))
    run_scratch(uc, AT_LCTLG, len(LCTLG_CR0), 1)
    return uc, REGISTERS


# The cc in PSWM is the only flag; FPC is read and set by scratch code.
EMULATOR = EmulatorTables(engine=lambda: engine()[0], registers=REGISTERS, flag_bits={},
                          flag_register="pswm", pc="pc", stack_top=0x7FFF_FFF0_8000,
                          landing=0x7FFF_FFE0_0000,
                          return_instruction=bytes.fromhex("07fe"))  # br %r14


def run_scratch(uc, address, size, count, r2=0):
    """Scratch code of count instructions.  Every run here gives a count: a run
    without one after a run with one costs Unicorn 2.0.1 its translations."""
    uc.reg_write(S.UC_S390X_REG_R1, SCRATCH_DATA)
    uc.reg_write(S.UC_S390X_REG_R2, r2)
    uc.emu_start(address, address + size, count=count)


def set_floating(uc, values, fpc):
    """f0-f15 and FPC, by ld and sfpc (general registers r1 and r2 change)."""
    uc.mem_write(SCRATCH_DATA, b"".join(v.to_bytes(8, "big") for v in values))
    run_scratch(uc, AT_SET, len(SET_FLOATING), 17, fpc)


def get_floating(uc):
    """(f0-f15, FPC), by std and efpc (general registers r1 and r2 change)."""
    run_scratch(uc, AT_GET, len(GET_FLOATING), 17)
    data = bytes(uc.mem_read(SCRATCH_DATA, 128))
    values = [int.from_bytes(data[8 * k:8 * k + 8], "big") for k in range(16)]
    return values, uc.reg_read(S.UC_S390X_REG_R2) & 0xFFFFFFFF


def set_cc(emulation, cc):
    emulation.write("pswm", PSW_64_BIT | cc << PSW_CC_SHIFT)


def get_cc(emulation):
    return emulation.read("pswm") >> PSW_CC_SHIFT & 3


# ---- The instruction check's target ----

WINDOW_BELOW, WINDOW_ABOVE = check.WINDOW_BELOW, check.WINDOW_ABOVE

# The instructions that read or write the doubleword at their operand
# address, and those that take a shift count from it.
# The instructions that read or write memory at their operand address, with
# the bytes they touch (stmg and lmg: a doubleword for each register).
MEMORY = {"ld": 8, "std": 8, "lg": 8, "stg": 8, "adb": 8, "sdb": 8, "l": 4, "llgf": 4,
          "st": 4, "mvhi": 4, "mvi": 1, "stmg": None, "lmg": None}
# Those whose operand is always aimed into the frame: the stores, and lmg,
# whose doublewords are more than the file's read-only bytes hold.
FRAMED = {"std", "stg", "st", "mvhi", "mvi", "stmg", "lmg"}
SHIFTS = {"srl", "srlk", "sllk", "srlg", "sllg", "sll"}
BFP = {"adb", "sdb", "adbr", "sdbr"}
# Registers read as 32-bit words (the low word) by each instruction.
WORD_OPERANDS = {"lr": ("r2",), "sr": ("r1", "r2"), "ltr": ("r2",), "llgfr": ("r2",),
                 "ahik": ("r3",), "alfi": ("r1",), "slfi": ("r1",), "chi": ("r1",),
                 "clfi": ("r1",), "locr": ("r1", "r2"), "srl": ("r1",),
                 "srlk": ("r3",), "sllk": ("r3",), "sll": ("r1",), "st": ("r1",),
                 "ahi": ("r1",), "alcr": ("r1", "r2"), "clr": ("r1", "r2"), "xilf": ("r1",),
                 "lgfr": ("r2",)}
# The FPC masks that a state may set: divide-by-zero and quantum, which a
# BFP addition never recognises, so that no state traps (the model stops
# where one could, and Unicorn's traps are QEMU's, not the architecture's:
# QEMU's underflow waits for an inexact result).
HARMLESS_MASKS = (0x40 | 0x04) << 24
FPC_DIRECTION = {"to-nearest": 0, "toward-zero": 1, "upward": 2, "downward": 3}


def random_fpc(rng, direction):
    """An FPC: harmless masks, any flags, DXC and DFP mode, the direction's BFP mode."""
    masks = rng.getrandbits(32) & HARMLESS_MASKS if rng.random() < 0.5 else 0
    flags = rng.getrandbits(8) & 0xFC
    dxc = rng.getrandbits(8)
    dfp = rng.getrandbits(3) << 4
    return masks | flags << 16 | dxc << 8 | dfp | FPC_DIRECTION[direction]


def random_double(rng):
    """A double of the check's kinds, some near 2^52 (where adb's sum of the
    bias and x lies)."""
    return check.random_double(rng, around_bias=True)


class Target(check.EmulatorTarget):
    """Forms, random states, Unicorn and the model for z.model."""

    def __init__(self, image, module):
        super().__init__(image, module, Emulation(image, EMULATOR), (8,))
        self.general = module.GENERAL
        self.floating = module.FLOATING

    def form(self, insn):
        f = insn.fields
        parts = [insn.mnemonic, insn.format]
        if insn.name == "risbg":
            parts.append("z" if f["i4"] & 0x80 else "keep")
        if "b2" in f:
            base = "sp" if f["b2"] == 15 else ("reg" if f["b2"] else "0")
            parts.append(f"({'reg,' if f.get('x2') else ''}{base})")
        return " ".join(parts)

    def directions(self, insn):
        """adb/sdb in all four directions; everything else in one."""
        return list(contract.DIRECTIONS) if insn.name in BFP else ["to-nearest"]

    # -- states --

    def random_state(self, rng, insn, direction):
        f = insn.fields
        regs = {name: rng.getrandbits(64) for name in self.general if name != "r15"}
        # r14 is where a return goes: the landing page.
        regs["r14"] = self.emulation.landing + 2 * rng.randrange(0x800)
        state = {"regs": regs, "sp": -8 * rng.randrange(0, 24), "cc": rng.randrange(4),
                 "floats": [random_double(rng) for _ in range(16)],
                 "fpc": random_fpc(rng, direction),
                 "stack": check.random_window(rng)}
        immediates = [f[k] for k in ("i2",) if k in f]
        words = WORD_OPERANDS.get(insn.name, ())
        for field_ in ("r1", "r2", "r3"):
            name = f"r{f[field_]}" if field_ in f else None
            if name is None or name not in regs or name == "r14" or rng.random() < 0.4:
                continue
            bits = 32 if field_ in words else 64
            value = rng.choice(check.interesting(bits, immediates))
            regs[name] = (regs[name] >> bits << bits | value) if bits == 32 else value
        if insn.name in ("sr", "locr") and rng.random() < 0.3:
            a, b = f"r{f['r1']}", f"r{f['r2']}"
            if a in regs and b in regs:
                regs[b] = regs[b] >> 32 << 32 | check.near(rng, regs[a] & MASK32, 32)
        if insn.name in SHIFTS and f["b2"] and f"r{f['b2']}" in regs:
            count = check.count_value(rng, 64)
            regs[f"r{f['b2']}"] = (count - f["d2"]) & MASK64
        if insn.name in MEMORY:
            self.aim(rng, insn, state)
        if insn.name in ("adbr", "sdbr") and rng.random() < 0.5:
            # The bias and a double of the rounding range: the sums llrint makes.
            state["floats"][f["r1"]] = rng.choice((0x4330000000000000, 0xC330000000000000))
        return state

    def aim(self, rng, insn, state):
        """The operand address: into the stack window from r15, or from another
        base register made a frame register (always for FRAMED, half the
        time for another load: -O0 code addresses its frame from r11), else at the
        file's bytes."""
        f, regs = insn.fields, state["regs"]
        size = MEMORY[insn.name] or 8 * ((f["r3"] - f["r1"]) % 16 + 1)
        framed = f["b2"] == 15 or (f["b2"] and (insn.name in FRAMED or rng.random() < 0.5))
        if framed and not f.get("x2"):
            if f["b2"] == 15:
                state["sp"] = check.window_offset(rng, size, min(size, 8)) - f["d2"]
                start = state["sp"] + f["d2"]
            elif check.at_frame(rng, state, f"r{f['b2']}", f["d2"], size, self.module.Model):
                start = state["frame_registers"][f"r{f['b2']}"] + f["d2"]
            else:
                return
            at = start + WINDOW_BELOW
            if insn.name in BFP:
                state["stack"][at:at + 8] = random_double(rng).to_bytes(8, "big")
            return
        if f["b2"] in (0, 15) or f.get("x2") == 15 or insn.name in FRAMED:
            return  # not met: the model's frame needs sp0 plus a known offset
        target = rng.choice(self.readable[8])
        offset = f["d2"]
        if f.get("x2"):
            index = rng.choice((0, 8, rng.getrandbits(4) << 3, rng.getrandbits(64)))
            regs[f"r{f['x2']}"] = index
            offset += index
        regs[f"r{f['b2']}"] = (target - offset) & MASK64

    def show(self, state):
        floats = " ".join(f"f{k}=0x{value:016x}" for k, value in enumerate(state["floats"]))
        return check.state_text(self.emulation, state, "r15",
                                f"cc={state['cc']} fpc=0x{state['fpc']:08x} {floats}")

    # -- running --

    def run_emulator(self, insn, state):
        e = self.emulation
        set_floating(e.uc, state["floats"], state["fpc"])
        check.write_registers(e, state, "r15")
        set_cc(e, state["cc"])
        check.write_window(e, state["stack"])
        # A branch run before to this address leaves a translation there that
        # a run from it with a count of one stops at without executing (je to
        # lghi in an -O0 build): translated afresh.
        e.uc.ctl_remove_cache(insn.address, insn.address + insn.size)
        e.uc.emu_start(insn.address, insn.address + insn.size, count=1)
        after = {name: e.read(name) for name in self.general}
        after["pc"] = e.read("pc")
        after["cc"] = get_cc(e)
        after["stack"] = check.read_window(e)
        floats, fpc = get_floating(e.uc)
        after.update({f"f{k}": value for k, value in enumerate(floats)})
        after["fpc_control"] = fpc & ~0x00FF0000
        after["fpc_flags"] = fpc >> 16 & 0xFF
        return after

    def model_state(self, machine, insn, state):
        regs = self.model_registers(machine, state, "r15", 64)
        regs.update({f"f{k}": z3.BitVecVal(v, 64) for k, v in enumerate(state["floats"])})
        regs["cc"] = z3.BitVecVal(state["cc"], 2)
        regs["fpc_control"] = z3.BitVecVal(state["fpc"] & ~0x00FF0000, 32)
        regs["fpc_flags"] = z3.BitVecVal(state["fpc"] >> 16 & 0xFF, 8)
        return State(insn.address, regs, {}, check.frame_of(state["stack"]))

    def differences(self, insn, state, direction):
        evaluate, stopped, before, emulated, after, facts = self.stepped(insn, state, direction)
        if stopped:
            return stopped
        operated = len(after.operations) > len(before.operations)
        names = self.general + self.floating + ("cc", "fpc_control", "fpc_flags")
        if self.cc_defect(insn, state):
            names = tuple(name for name in names if name != "cc")
        # Where the step operated, an open term is a NaN result: any NaN encoding.
        return (check.successor_differences(after, emulated["pc"], evaluate)
                + check.register_differences(names, after, emulated, evaluate, facts, operated)
                + check.window_difference(after.frame, emulated["stack"], False, evaluate))

    def cc_defect(self, insn, state):
        """Unicorn 2.0.1's cc of sr for 0 - 0x80000000: its cc_calc_sub_32 (QEMU 5.0)
        tests a1 > 0 for an overflow where a1 >= 0 is the rule, and gives 1; the
        architecture's cc is 3 (2^31 does not fit), as qemu-s390x 7.2 gives.
        That one case's cc is not compared here."""
        if insn.name != "sr":
            return False
        regs = state["regs"]
        first, second = (regs.get(f"r{insn.r1}"), regs.get(f"r{insn.r2}"))
        return (first is not None and second is not None and first & MASK32 == 0
                and second & MASK32 == 0x80000000)

    # -- wrong models, for --self-test --

    def mutations(self):
        module, step = self.module, self.module.Step

        def count_from_displacement(original):
            # The base register ignored: sllg 4045(%r3) shifts by 4045's low bits.
            def shift_count(self_):
                return z3.BitVecVal(self_.insn.d2 & 63, 6)
            return shift_count

        def clears_high_word(original):
            def set32(self_, k, value):
                self_.r[f"r{k}"] = z3.simplify(z3.ZeroExt(32, value))
            return set32

        def subtracts_as_add(original):
            def bfp(self_, kind, register=False):
                return original(self_, "add", register)
            return bfp


        def nihh_clears_the_rest(original):
            # The immediate as the whole mask: bits 16-63 cleared, not kept.
            def do_nihh(self_):
                self_.high_halfword(self_.gpr(self_.insn.r1)
                                    & z3.BitVecVal(self_.insn.i2 << 48, 64))
            return do_nihh

        def carry_ignored(original):
            def do_alcr(self_):
                self_.add_logical(self_.low(self_.insn.r1), self_.low(self_.insn.r2),
                                  z3.BitVecVal(0, 1))
            return do_alcr

        def loads_in_turn(original):
            # Each register written as it is loaded: a base among them moves
            # the later loads.
            def do_lmg(self_):
                f = self_.insn.fields
                for k in range((f["r3"] - f["r1"]) % 16 + 1):
                    address = self_.address(f["b2"], 0, f["d2"] + 8 * k)
                    self_.set64((f["r1"] + k) % 16,
                                self_.machine.load(self_.state, address, 8, 8, self_.where))
            return do_lmg

        def halfword_stored(original):
            def do_mvhi(self_):
                self_.store(z3.BitVecVal(self_.insn.i2, 16))
            return do_mvhi

        def wrong_halfword(original):
            # nilh's mask on bits 48-63 (nill's) instead of 32-47.
            def do_nilh(self_):
                r = self_.gpr(self_.insn.r1) & z3.BitVecVal(
                    self_.insn.i2 | ~0xFFFF & ((1 << 64) - 1), 64)
                self_.set64(self_.insn.r1, r)
                self_.zero_or_not(z3.Extract(15, 0, r))
            return do_nilh

        def links_itself(original):
            # brasl's return address its own, not the next instruction's.
            def do_brasl(self_):
                successors = original(self_)
                for successor in successors:
                    successor.registers[f"r{self_.insn.r1}"] = self_.machine.runtime(
                        self_.insn.address)
                return successors
            return do_brasl

        def mask_reversed(original):
            # Bit 1 of the mask read as cc 0, bit 8 as cc 3.
            def mask_holds(mask, cc):
                reversed_ = int(f"{mask:04b}"[::-1], 2)
                return original(reversed_, cc)
            return mask_holds

        def short_displacement():
            # The 20-bit displacement's high byte (DH) ignored: -184 read as 3912.
            original = module.FORMATS["RXY-a"]

            def fields_rxy_a(b):
                fields = original(b)
                fields["d2"] &= 0xFFF
                return fields

            def use(formats):
                module.FORMATS["RXY-a"] = formats
                for machine in self.machines.values():
                    machine.isa.decoded.clear()  # decoded again, with the fault
            use(fields_rxy_a)
            return lambda: use(original)

        return [
            ("a shift count from the displacement alone, the base register ignored",
             lambda: check.patch(step, "shift_count", count_from_displacement), None),
            ("a 32-bit result clears the high word (as x86-64's 32-bit writes do)",
             lambda: check.patch(step, "set32", clears_high_word), None),
            ("sdb adds", lambda: check.patch(step, "bfp", subtracts_as_add), None),
            ("an inexact adb/sdb leaves FPC's inexact flag clear",
             lambda: check.patch(module, "bfp_exceptions", check.flag_dropped(module.FPC_INEXACT)), None),
            ("the branch mask read the other way round (bit 1 for cc 0)",
             lambda: check.patch(module, "mask_holds", mask_reversed), None),
            ("the high byte of a 20-bit displacement ignored (lay -184 as +3912)",
             short_displacement, None),
            ("brasl links its own address, not the next instruction's",
             lambda: check.patch(step, "do_brasl", links_itself),
             ("brasl", lambda insn: insn.name == "brasl")),
            ("alcr adds no carry in", lambda: check.patch(step, "do_alcr", carry_ignored),
             ("alcr", lambda insn: insn.name == "alcr")),
            ("lmg writes each register as it loads it (a base among them moves the rest)",
             lambda: check.patch(step, "do_lmg", loads_in_turn),
             ("lmg", lambda insn: insn.name == "lmg")),
            ("mvhi stores its immediate as a halfword, not as a word",
             lambda: check.patch(step, "do_mvhi", halfword_stored),
             ("mvhi", lambda insn: insn.name == "mvhi")),
            ("nilh ANDs bits 48-63 instead of 32-47",
             lambda: check.patch(step, "do_nilh", wrong_halfword),
             ("nilh", lambda insn: insn.name == "nilh")),
            ("nihh ANDs the whole register with the halfword (bits 16-63 cleared)",
             lambda: check.patch(step, "do_nihh", nihh_clears_the_rest),
             ("nihh", lambda insn: insn.name == "nihh")),
        ]


# ---- llrint run whole ----

def fractional_in_rounding_range(x_bits):
    """0.5 <= |x| < 2^52 and x not an integer, from the encoding by integer arithmetic:
    the addition is inexact exactly then."""
    exponent = x_bits >> 52 & 0x7FF
    fraction = x_bits & ((1 << 52) - 1)
    if not 0x3FE <= exponent < 0x433:
        return False
    # |x| = (2^52 + fraction) * 2^(exponent - 1075): fractional bits below 2^0.
    return (fraction | 1 << 52) & ((1 << (0x433 - exponent)) - 1) != 0


class S390xRuns(EmulatorRuns):
    """llrint in Unicorn with the s390x ELF ABI, FPC's BFP rounding mode per direction.

    The caller's FPC has random flags, DXC and DFP rounding mode and random
    masks but the inexact one (any other exception would trap, and Unicorn
    would stop); at the return FPC's control bits must be as at entry and
    its flags the caller's with inexact added exactly when x is fractional
    in [0.5, 2^52) (integer arithmetic on the encoding, not the model); r2
    is compared with the model's path."""

    def __init__(self, image, isa, module):
        super().__init__(image, isa, Emulation(image, EMULATOR))
        self.module = module
        # Inside the landing page: a run of Unicorn 2.0.1's s390x that
        # branches to its `until` address at the start of a page stops with
        # an exception instead.
        self.return_address = self.emulation.landing + 0x100

    def run(self, rng, x_bits, direction):
        e = self.emulation
        entry = {name: rng.getrandbits(64) for name in GENERAL_NAMES}
        entry["r15"] = e.stack_top
        entry["r14"] = self.return_address
        floats = [rng.getrandbits(64) for _ in range(16)]
        floats[0] = x_bits
        masks = rng.getrandbits(8) & 0xF4 if rng.random() < 0.5 else 0  # inexact's clear
        fpc = masks << 24 | random_fpc(rng, direction) & 0x00FFFFFF
        e.uc.mem_write(e.stack_top - 0x400, rng.randbytes(0x800))
        set_floating(e.uc, floats, fpc)
        for name, value in entry.items():
            e.write(name, value)
        set_cc(e, rng.randrange(4))
        e.uc.emu_start(self.function.address, self.return_address, count=1000)
        after = {name: e.read(name) for name in GENERAL_NAMES}
        pc = e.read("pc")
        floats_after, fpc_after = get_floating(e.uc)
        kept = {**entry, **{f"f{k}": value for k, value in enumerate(floats)}}
        now = {**after, **{f"f{k}": value for k, value in enumerate(floats_after)}}
        broken = return_differences(pc, self.return_address,
                                    self.isa.callee_saved + (self.isa.stack_pointer,), kept,
                                    now.__getitem__)
        flags_mask = 0x00FF0000
        if fpc_after & ~flags_mask != fpc & ~flags_mask:
            broken.append(f"FPC 0x{fpc_after:08x} at the return, control 0x{fpc:08x} at entry")
        expected = fpc & flags_mask | (0x00080000 if fractional_in_rounding_range(x_bits) else 0)
        if fpc_after & flags_mask != expected:
            broken.append(f"FPC flags 0x{fpc_after >> 16 & 0xFF:02x} at the return, expected "
                          f"0x{expected >> 16:02x} (the caller's 0x{fpc >> 16 & 0xFF:02x})")
        return after["r2"], [], broken


GENERAL_NAMES = tuple(f"r{k}" for k in range(16))


def run_modes(image, models):
    """core.function_runs' modes for an s390x file: FPC's BFP rounding mode."""
    isa = models["to-nearest"].isa
    return [("FPC BFP rounding mode", S390xRuns(image, isa, s390x_model),
             list(contract.DIRECTIONS), False)]
