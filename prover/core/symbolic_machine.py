# SPDX-License-Identifier: MIT
"""Symbolic execution of one function's machine code, whatever the ISA.

The machine state is Z3 terms: registers as bit-vectors by name, flags as
Bools by name, the stack frame as bytes, and a path condition.  Starting at
the function's entry with every register and flag a fresh unknown and the
argument x (a 64-bit encoding) placed by the calling convention, every path
to a return is followed; at a conditional branch or conditionally executed
instruction the path forks into the outcomes a solver finds feasible under
the path condition (an infeasible one is dropped).  No path may take more
than MAX_STEPS instructions: a longer one is "a loop it cannot bound".

Memory is three kinds of bytes, and nothing else:

- the frame: the stack around the initial stack pointer sp0.  An address
  there must simplify to sp0 plus a concrete offset.  It may lie from
  red_zone bytes below the current stack pointer up to incoming_bytes above
  sp0 (the caller's words the convention hands over, such as the return
  address on x86-64).  A frame byte that was never written (nor seeded by
  the model at entry) reads as a fresh unknown, the same for the rest of its
  path;
- the file's read-only loaded bytes (elf_image.Image.read_only).  The file
  runs at a load base (load_base: a term of its own for a shared object; for
  an object one for each piece a link places on its own, base_of), so its
  byte at address a is at base + a: a model reads the pc (or any address
  the code derives from it and its own relocated field) as relative(a, ...),
  an address of the file as runtime(a), and adds correction() to a
  relocated immediate it takes as a number; a read is of the file where the
  address less one base simplifies to a place of that base's piece
  (file_address), a concrete one reading the bytes as they are, relocations
  applied (an object's relocated data word: plus the bases it carries); an
  address that still holds a base is refused, as a read of where the file
  was linked, and so is an object whose decoded code holds a relocated field
  that no model took so (check_fields_taken).  A symbolic file address
  must fall in one known region of the base's piece
  (elf_image.Image.regions: an object with a symbol, such as the 16-byte
  bias table, else a whole section; the first, smallest, region it can lie
  in is taken), and reads an If-chain over that region's bytes;
- anything else is an error naming the address and the instruction.

Every access records an Access: the condition that it is inside its frame
range, the function's own bytes or its region, and aligned for its size, to
be proved for all arguments by the ABI claim.

Events recorded per path: the calls (the routine's name, the argument
values, the fresh returned value) and the floating-point operations (the
soft-float routines __adddf3/__subdf3 (bare-metal EABI: __aeabi_dadd and
__aeabi_dsub, platform_routines), or an ISA's own instructions such as
addsd), each operation the IEEE binary64 operation rounded in the proof's
direction: its result is the IEEE result's encoding, or any NaN encoding
(a fresh term, assumed NaN) when the IEEE result is NaN, as ir_to_z3 models
the IR; another path's same operation (same instruction, same place among
its path's operations, same operand terms) is the same term.  Across a call
the ISA model makes everything its calling convention lets the routine
change a fresh unknown, except the returned value; nothing is assumed about
what a routine preserves beyond the convention.

The interface an ISA model implements.  Each ISA module names its model
class Model (a32.model.Model, x86_64_model.Model); the driver makes one
with Model() per file and gives it to Machine(image, model, name, rounding):

    name              text for the report, e.g. "armel A32"
    registers         the register names of the state; each starts as a
                      fresh bit-vector "<name>0" of its width
    register_bits     {name: width} (missing names: pointer_bits)
    pointer_bits      32 or 64: the width of an address
    byte_order        optional, "little" (the default) or "big": how a
                      value of several bytes lies in memory; a file of the
                      other byte order is refused
    flags             the flag names; each starts as a fresh Bool "<name>0"
    stack_pointer     the register name of the stack pointer
    stack_alignment   (modulus, remainder) of sp0 at entry: AAPCS (8, 0),
                      x86-64 System V (16, 8)
    incoming_bytes    bytes at and above sp0 that belong to the call
    red_zone          bytes below the current stack pointer that may be used
    callee_saved      registers that must be as at entry when it returns
    preserved_state   further registers (control state: x86 MXCSR, the x87
                      control word) that must be as at entry
    sp_at_return      the stack pointer at the return, minus sp0
    decoded           {address: instruction} of what it decoded so far
    entry(machine, state)
                      place machine.argument in the state (and seed the frame
                      with the return address where the convention puts it
                      there, machine.seed)
    return_address(machine)
                      the address it must return to (a term of the initial
                      state)
    step(machine, state) -> [State]
                      execute the instruction at state.pc on the state (it
                      may be changed in place): the states after it, each
                      with its pc set, or with returned_to set when it
                      returned; fork with machine.fork
    result(state)     the returned 64-bit value on a returned state
    status_flags_claim(initial, final, inexact)
                      optional, for a machine with status flags of its own
                      (x86-64 MXCSR): a Bool, they hold at the return what
                      the caller's did with inexact raised exactly when the
                      Bool inexact holds

and the machine serves it with: argument, rounding, image, function,
initial, base, runtime(), relative(), correction(), file_address(),
moved(), fresh(), fresh_bool(), assume(),
fork(), feasible(), load(), store(), seed(), call(), integer_call(),
float_operation(),
fetch(), and the exception
NotModelled(where, message) for anything it does not model.

`where` is the model's text of the instruction: address, bytes, mnemonic
and operands (as instruction_text() makes it), so that an error names it.

Changes since the interface was first published (634fe72), none of them
to what a model implements: an Operation's and a Call's guard is the path
condition where it runs, set by the machine (paths that fork after it share
it; Exploration.operations() and calls() list each once); the optional
status_flags_claim; the optional byte_order (s390x is big-endian: the
frame, the seeded bytes and the file's constants are read and written in
it); a model's decoded entries, where they have capstone's
mnemonic, op_str and bytes, name the instruction in the machine's own errors;
call()'s optional callee, the elf_image.CallTarget of the call (a model that
names calls by elf_image.Image.call_target passes it): a routine of the file
itself is refused, except where the model's own_routines_proved_by names,
for the file's kind, the program that proves the file's own copies of the
support routines (local routines of the file, not the platform's), and
Exploration.dependencies says so;
integer_call(), libgcc's 64-bit shifts (INTEGER_ROUTINES), which are no
operation and no call of the calls claim;
the load base (Machine's optional base, runtime(), relative(),
correction(), file_address(), moved()): every value a model derives from
the pc is relative(address, ...), so that a model that still gives the link
address as a number has its reads refused.
"""

from dataclasses import dataclass, field

import z3

from prover.core.claim_solver import constants
from prover.core.elf_image import ElfError
from prover.core.operation_claims import Operation, to_float
from prover.core.proof_cache import Cache, question_digest

MAX_STEPS = 2000

# How many calls of the file's own functions may be open on one path (a
# deeper chain, recursion among them, is refused).
MAX_CALL_DEPTH = 8

# The soft-float support routines, by name: the IEEE operation each is.
SOFT_FLOAT_ROUTINES = {"__adddf3": "add", "__subdf3": "sub",
                       "__aeabi_dadd": "add", "__aeabi_dsub": "sub"}
# The names a platform's libgcc gives them: GNU/Linux's (armel calls these,
# though its libgcc has the run-time ABI's names as aliases), and the ARM
# run-time ABI's, the only ones that ARMv6-M's libgcc has (bare-metal EABI).
GNU_ROUTINES = ("__adddf3", "__subdf3")
EABI_ROUTINES = ("__aeabi_dadd", "__aeabi_dsub")


def platform_routines(image):
    """The names of the soft-float routines on the file's platform."""
    return EABI_ROUTINES if image.bare_metal_eabi else GNU_ROUTINES


# libgcc's 64-bit shifts, which code for a core without them calls (GCC's
# -Os on Thumb-1): the value, the count, and the shift each is, by the
# run-time ABI's names and GNU's.  Their contract covers counts of 0 to 63
# only: what one returns for a larger count is left unknown.
INTEGER_ROUTINES = {"__aeabi_llsr": "logical right", "__lshrdi3": "logical right",
                    "__aeabi_lasr": "arithmetic right", "__ashrdi3": "arithmetic right",
                    "__aeabi_llsl": "left", "__ashldi3": "left"}
SHIFTS = {"logical right": z3.LShR, "arithmetic right": lambda v, n: v >> n,
          "left": lambda v, n: v << n}

OPERATION_WORDS = {"add": "addition", "sub": "subtraction"}

# What a file's run-time base is a multiple of, by the file's kind (an
# executable's is 0): a shared object's the smallest page of any machine
# here; each piece of an object's 64 KiB, which keeps the low halves of its
# addresses (MIPS %lo and GOT pages, ppc64 @l, AArch64 :lo12:) as placed.
BASE_ALIGNMENT = {"shared": 0x1000, "relocatable": 0x10000}


class NotModelled(Exception):
    """Machine code, a memory access or a call that the model does not cover."""

    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")
        self.where, self.message = where, message


def instruction_text(address, raw, mnemonic, operands):
    return f"0x{address:x} [{raw.hex()}] {mnemonic} {operands}".rstrip()


def decode_word(cs, machine, address, what):
    """The instruction of the four bytes at address, as the capstone disassembler cs
    decodes it; NotModelled where it decodes none (what: "an A64 instruction")."""
    raw_bytes = machine.fetch(address, 4)
    found = list(cs.disasm(raw_bytes, address, 1))
    if not found:
        raise NotModelled(instruction_text(address, raw_bytes, "(undecodable)", ""),
                          f"not {what} capstone decodes")
    return found[0]


class InstructionStep:
    """One instruction on one state (changed in place), as a model's executor
    starts from it: the model (isa), the machine, the state and the decoded
    instruction, and where, the instruction's text for an error (by the
    executor's describe).  Its run() gives the successor states."""

    @staticmethod
    def describe(insn):
        return instruction_text(insn.address, bytes(insn.bytes), insn.mnemonic, insn.op_str)

    def __init__(self, isa, machine, state, insn):
        self.isa, self.machine, self.state, self.insn = isa, machine, state, insn
        self.where = self.describe(insn)
        self.following = insn.address + insn.size

    @classmethod
    def at_pc(cls, isa, machine, state):
        """The instruction at the state's pc, decoded by the model and run."""
        return cls(isa, machine, state, isa.decode(machine, state.pc)).run()

    def fail(self, message="the instruction is not modelled"):
        raise NotModelled(self.where, message)


@dataclass
class Call:
    """A call of a support routine on one path."""
    name: str
    arguments: tuple  # bit-vectors, as the convention passes them
    result: object  # the fresh returned value
    where: str
    guard: object  # the path condition where it is called: it runs exactly then


@dataclass(frozen=True)
class IntegerCall:
    """A call of one of libgcc's integer routines (INTEGER_ROUTINES)."""
    name: str
    arguments: tuple  # the 64-bit value and the 32-bit count


@dataclass(frozen=True)
class Frame:
    """A call of one of the file's own functions, open on a path: where it
    returns to and what it must return through."""
    routine: object  # elf_image.Function: the callee, whose code now runs
    return_to: int  # the file's address of the caller's next instruction
    pushed: object  # the return address as the call left it (lr, the pushed word)
    where: str  # the call instruction's text


@dataclass
class Access:
    """A memory access and the condition that it is inside its place and aligned."""
    kind: str  # "read" or "write"
    place: str  # "frame", "constants of <function>" or a region's name
    condition: object  # Bool
    where: str


@dataclass
class State:
    pc: int
    registers: dict
    flags: dict
    frame: dict = field(default_factory=dict)  # offset from sp0 -> 8-bit term
    # offset from sp0 -> (value, its byte terms) of each value stored whole
    stored: dict = field(default_factory=dict)
    path: list = field(default_factory=list)  # Bools
    calls: list = field(default_factory=list)
    operations: list = field(default_factory=list)
    accesses: list = field(default_factory=list)
    steps: int = 0
    returned_to: object = None  # the address it returned to
    came_from: int = None  # the address of the instruction before
    frames: tuple = ()  # the open calls of the file's own functions, innermost last
    # The calls of libgcc's integer routines (IntegerCall, by integer_call),
    # which are no calls of the calls claim.
    integer_calls: list = field(default_factory=list)

    def copy(self):
        return State(self.pc, dict(self.registers), dict(self.flags), dict(self.frame),
                     dict(self.stored), list(self.path), list(self.calls),
                     list(self.operations), list(self.accesses), self.steps, self.returned_to,
                     self.came_from, self.frames, list(self.integer_calls))

    def call_since(self, before):
        """The call (a Call or an IntegerCall) made since the state before (one
        instruction earlier, for the instruction checks), or None."""
        if len(self.calls) > len(before.calls):
            return self.calls[-1]
        if len(self.integer_calls) > len(before.integer_calls):
            return self.integer_calls[-1]
        return None


@dataclass
class Path:
    """One path from the entry to a return.

    Its calls and operations are those it passed, in program order, each
    with the path condition at that point as its guard: the paths that fork
    after a call share that call (the same object), which runs exactly when
    its guard holds.  Exploration.operations() lists each once.
    """
    condition: object  # Bool over the argument and the fresh terms
    state: State  # at the return
    calls: list
    operations: list


@dataclass
class Exploration:
    paths: list
    argument: object
    assumptions: list  # facts about fresh terms: NaN results, sp0's alignment
    initial: State
    # What the proof takes from elsewhere: the file's own support routines
    # taken as their operations, each line naming what proves them.
    dependencies: list = field(default_factory=list)

    def operations(self):
        """Every operation once, in an order consistent with every path."""
        return unique(op for path in self.paths for op in path.operations)

    def calls(self):
        return unique(call for path in self.paths for call in path.calls)


def unique(items):
    seen, result = set(), []
    for item in items:
        if id(item) not in seen:
            seen.add(id(item))
            result.append(item)
    return result


# A fork's question that Z3 does not settle in this time (an x87 sum's
# rounding, say) is a hard one: it is put once per test run, its answer kept
# in the proof cache, as every exploration of the same code (the proof, the
# instruction check's, the whole runs', another file of the same bytes)
# asks it again.
QUICK_FEASIBILITY_MS = 200


# The encodings of the seed witnesses: for each sign, the exponents where
# a binade or a class starts and ends (zero and subnormal, 2^-3 to 2, 2^52
# and its neighbours, 2^62 to 2^64, infinity and NaN), with the fraction
# zero, its last bit, its top bit or all ones.
SEED_ARGUMENTS = tuple(
    sign << 63 | exponent << 52 | fraction
    for sign in (0, 1)
    for exponent in (0, 1020, 1021, 1022, 1023, 1024, 1074, 1075, 1076, 1085, 1086, 1087, 2047)
    for fraction in (0, 1, 1 << 51, (1 << 52) - 1))


@dataclass(frozen=True)
class Witness:
    """A model, with the argument replaced where `replaced` is given; it
    satisfies a question if every part evaluates to true, any symbol that
    the model does not give taking its default."""
    model: object
    replaced: tuple = ()

    def satisfies(self, question):
        for part in question:
            if self.replaced:
                part = z3.substitute(part, *self.replaced)
            if not z3.is_true(self.model.eval(part, model_completion=True)):
                return False
        return True


def hard_feasibility(question):
    """Z3's answer (sat, unsat or unknown) on the question's conjunction,
    through the proof cache where the environment names one."""
    def solve():
        solver = z3.Solver()
        solver.add(question)
        return solver.check()
    cache = Cache.from_environment()
    if not cache.enabled:
        return solve()
    try:
        key = cache.key("feasible", question_digest(question))
    except ValueError:
        return solve()  # a quantified formula: not keyed
    answers = {"sat": z3.sat, "unsat": z3.unsat}
    with cache.turn(key):
        record = cache.lookup(key)
        if record is not None:
            return answers[record["answer"]]
        answer = solve()
        if answer != z3.unknown:
            cache.store(key, {"answer": str(answer)})
        return answer


class Machine:
    def __init__(self, image, isa, function_name, rounding, base=None):
        self.image, self.isa, self.rounding = image, isa, rounding
        self.byte_order = getattr(isa, "byte_order", "little")
        if image.byte_order != self.byte_order:
            # Instructions and constants would be read in the wrong order.
            raise NotModelled(image.elf.what, f"a {image.byte_order}-endian file: {isa.name} "
                              f"is modelled {self.byte_order}-endian")
        try:
            self.function = image.function(function_name)
        except ElfError as error:
            raise NotModelled(function_name, str(error)) from error
        self.assumptions = []
        self.witnesses = []  # models of earlier satisfiable forks (feasible)
        self.seeds, self.seeded = [], None  # witness_list
        self.routines = {}  # the file's own functions that calls entered: address -> Function
        self.dependencies = {}  # routine address -> the line that names what proves it
        self.shared_operations = None  # while exploring: float_operation's terms by key
        self.counter = 0
        self.argument = z3.BitVec("x", 64)
        registers = {name: z3.BitVec(f"{name}0", isa.register_bits.get(name, isa.pointer_bits))
                     for name in isa.registers}
        flags = {name: z3.Bool(f"{name}0") for name in isa.flags}
        self.initial = State(self.function.address, registers, flags)
        self.sp0 = registers[isa.stack_pointer]
        modulus, remainder = isa.stack_alignment
        self.assume(z3.URem(self.sp0, modulus) == remainder)
        self.bases = {}  # an object's: placement (elf_image) -> its base
        self.consumed = set()  # the relocated fields a model took as they run
        self.base = self.load_base(base)
        isa.entry(self, self.initial)

    def load_base(self, base):
        """Where the file lies when it runs: its byte at address a is at base + a.

        An executable runs where it was linked (base 0).  A shared object may
        be loaded anywhere a page starts (the loader maps whole pages, of 4
        KiB or more): base is any multiple of BASE_ALIGNMENT["shared"], a
        term of its own, so that a result that depends on it is refuted.  An
        object has none (None): a link puts each of its pieces (its
        sections, each entry of a mergeable one, each symbol it takes from
        another file: elf_image.Image.placement_of) where it chooses, so
        each has a base of its own (base_of), a multiple of
        BASE_ALIGNMENT["relocatable"] (the low 16 bits of its addresses are
        taken as placed here).  base given (an int): the placement an
        emulator runs the file at."""
        bits = self.isa.pointer_bits
        if base is not None or self.image.kind not in BASE_ALIGNMENT:
            return z3.BitVecVal(base or 0, bits)
        if self.image.kind == "relocatable":
            return None
        term = z3.BitVec("base", bits)
        self.assume(z3.URem(term, BASE_ALIGNMENT[self.image.kind]) == 0)
        return term

    def base_of(self, placement):
        """The run-time base of an object's piece that starts at placement."""
        if self.base is not None:
            return self.base
        term = self.bases.get(placement)
        if term is None:
            term = z3.BitVec(f"base[{self.image.placement_name(placement)}]",
                             self.isa.pointer_bits)
            self.assume(z3.URem(term, BASE_ALIGNMENT["relocatable"]) == 0)
            self.bases[placement] = term
        return term

    def base_terms(self):
        """{name: term} of the load bases the proof has met."""
        if self.base is not None:
            return {} if z3.is_bv_value(self.base) else {"base": self.base}
        return {str(term): term for term in self.bases.values()}

    def placed_base(self, address, where=None):
        """The base of the piece of the file that holds address (an int)."""
        if self.base is not None:
            return self.base
        placement = self.image.placement_of(address)
        if placement is None:
            raise NotModelled(where or f"0x{address:x}", f"0x{address:x} is in no piece of "
                              "the object")
        return self.base_of(placement)

    def runtime(self, address):
        """The address at run time of the file's byte at address (an int): a
        pointer into the file, the function's own address."""
        return z3.simplify(self.placed_base(address) + address)

    def relative(self, address, at, size):
        """What the instruction at `at` (size bytes) computes from its pc and its
        own relocated field: the file's address moved by the base of the piece
        the field reaches, or by the instruction's own piece's where the field
        is not relocated."""
        return z3.simplify(self.placed_base(at) + self.correction(at, size) + address)

    def correction(self, at, size, offset=None):
        """How much more than its number the relocated field of the instruction at
        `at` holds when the object's pieces lie at their bases (0 where it has
        none; offset: the field's place in the instruction, where it has one
        and the model asks of that operand)."""
        zero = z3.BitVecVal(0, self.isa.pointer_bits)
        if self.base is not None:
            return zero
        try:
            field = self.image.field_at(at, size)
        except ElfError as error:
            raise NotModelled(self.isa_text(at), str(error)) from error
        if field is None or offset is not None and field[0] != at + offset:
            return zero
        place, _, carries, takes = field
        self.consumed.add(place)
        moved = self.base_of(carries)
        return z3.simplify(moved - self.base_of(takes) if takes is not None else moved)

    def file_address(self, address):
        """The file's address (an int) of the run-time address term, or None when
        it is not one fixed place of the file wherever it is loaded."""
        found = self.file_place(address)
        if found is None or not z3.is_bv_value(found[1]):
            return None
        placement, offset = found[0], found[1].as_long()
        return offset if placement is None or self.image.placement_of(offset) == placement \
            else None

    def file_place(self, address):
        """(the piece whose base the run-time address term holds, or None for a
        linked file; the term less that base, which holds no base), or None."""
        candidates = ([(None, self.base)] if self.base is not None
                      else list(self.bases.items()))
        bases = {base.get_id() for _, base in candidates if not z3.is_bv_value(base)}
        for placement, base in candidates:
            offset = z3.simplify(address - base)
            if not bases & constants(offset):
                return placement, offset
        return None

    # ---- Terms ----

    def fresh(self, name, bits):
        self.counter += 1
        return z3.BitVec(f"{name}_{self.counter}", bits)

    def fresh_bool(self, name):
        self.counter += 1
        return z3.Bool(f"{name}_{self.counter}")

    def assume(self, condition):
        self.assumptions.append(condition)

    # ---- Paths ----

    def feasible(self, state, condition):
        if z3.is_false(z3.simplify(condition)):
            return False  # no solver needed (a concrete state's test mostly is)
        question = [*self.assumptions, *state.path, condition]
        # An argument that satisfies the question shows it satisfiable
        # without the solver: a model of an earlier question, or one of the
        # seeds, a double of each class and sign.
        if any(witness.satisfies(question) for witness in self.witness_list()):
            return True
        quick = z3.Solver()
        quick.set("timeout", QUICK_FEASIBILITY_MS)
        quick.add(question)
        answer = quick.check()
        if answer == z3.sat:
            self.witnesses.append(Witness(quick.model()))
        elif answer == z3.unknown:
            answer = hard_feasibility(question)
        # "unknown" keeps the outcome: exploring one path too many is sound.
        return answer != z3.unsat

    def witness_list(self):
        """The seeds, on a model of the assumptions as they are now (an
        operation assumes its NaN variable is a NaN), then the solver's models."""
        if self.seeded != len(self.assumptions):
            self.seeded, self.seeds = len(self.assumptions), []
            solver = z3.Solver()
            solver.add(self.assumptions)
            if solver.check() == z3.sat:
                base = solver.model()
                self.seeds = [Witness(base, ((self.argument, z3.BitVecVal(bits, 64)),))
                              for bits in SEED_ARGUMENTS]
        return self.seeds + self.witnesses

    def fork(self, state, condition):
        """[(state, taken)] for each feasible outcome of condition, paths extended."""
        condition = z3.simplify(condition)
        if z3.is_true(condition):
            return [(state, True)]
        if z3.is_false(condition):
            return [(state, False)]
        outcomes = []
        for taken, test in ((True, condition), (False, z3.Not(condition))):
            if self.feasible(state, test):
                outcomes.append((taken, test))
        if len(outcomes) == 1:
            # One side is infeasible: the condition adds nothing to the path.
            return [(state, outcomes[0][0])]
        result = []
        for taken, test in outcomes:
            successor = state.copy()
            successor.path.append(test)
            result.append((successor, taken))
        return result

    def explore(self):
        self.shared_operations = {}
        try:
            paths = self.follow_paths()
            self.check_fields_taken()
        finally:
            # Outside an exploration (one instruction stepped from a concrete
            # state, as the emulator checks do) nothing is shared.
            self.shared_operations = None
        return Exploration(paths, self.argument, self.assumptions, self.initial,
                           sorted(self.dependencies.values()))

    def check_fields_taken(self):
        """Refuses an object whose decoded code holds a relocated field that no
        model took as it runs (relative, correction), where the pieces' bases
        do not cancel in it: the model would have read it as the number the
        placement here gives.  A call's field names its routine instead."""
        if self.base is not None:
            return
        for address, insn in self.isa.decoded.items():
            try:
                field = self.image.field_at(address, insn.size)
            except ElfError as error:
                raise NotModelled(self.isa_text(address), str(error)) from error
            if (field is not None and field[2] != field[3] and field[0] not in self.consumed
                    and field[0] not in self.image.call_sites):
                raise NotModelled(self.isa_text(address), f"the relocated field at "
                                  f"0x{field[0]:x} taken as a number: its value depends on "
                                  "where a link puts the object's pieces")

    def moved(self, value, placement):
        """A file's address (an int) that moves with the piece that starts at
        placement (None: the piece that holds it) when it runs."""
        base = self.placed_base(value) if placement is None else self.base_of(placement)
        return z3.simplify(base + value)

    def follow_paths(self):
        pending, paths = [self.initial.copy()], []
        while pending:
            state = pending.pop()
            if state.returned_to is not None:
                paths.append(self.finish(state))
                continue
            routine = self.routine_of(state)
            start, end = routine.address, routine.address + routine.size
            if not start <= state.pc < end:
                raise NotModelled(self.isa_text(state.came_from),
                                  f"a branch out of {routine.name} "
                                  f"(0x{start:x}-0x{end:x}) to 0x{state.pc:x}")
            if state.steps >= MAX_STEPS:
                raise NotModelled(self.isa_text(state.pc), f"a loop it cannot bound: more "
                                  f"than {MAX_STEPS} instructions on one path")
            came_from = state.pc
            for successor in self.isa.step(self, state):
                successor.steps += 1
                successor.came_from = came_from
                pending.append(successor)
        return paths

    def condition(self, state):
        return z3.And(state.path) if state.path else z3.BoolVal(True)

    # ---- Calls of the file's own functions ----
    #
    # A model's call instruction asks call_target what it reaches.  A soft-float
    # routine (is_routine) is an operation (call()); any other target is entered
    # (enter): its code runs on the same state, its frame below the caller's on
    # the same stack, until a return instruction whose address leave() finds to
    # be the one the call left, back into the caller.  Only a function that no
    # link or loader can replace is entered (elf_image.Image.followed_routine),
    # at most MAX_CALL_DEPTH deep; the calls claim sees only the operations.

    def routine_of(self, state):
        """The function whose code the state runs: the innermost open call's, or
        the proved function."""
        return state.frames[-1].routine if state.frames else self.function

    def code_end(self, address):
        """The end of the function (the proved one or one entered) that holds
        address: where a decoder must stop reading."""
        for routine in (self.function, *self.routines.values()):
            if routine.address <= address < routine.address + routine.size:
                return routine.address + routine.size
        # An instruction stepped on its own (the emulator checks) in a function
        # no call entered on this machine: up to its section's end.
        section = self.image.section_at(address)
        if section is not None:
            return section.address + section.size
        return self.function.address + self.function.size

    def call_target(self, target, where, site=None, size=None):
        """The elf_image.CallTarget of a call at site (size bytes) to target."""
        try:
            return self.image.call_target(target, site=site, size=size)
        except ElfError as error:
            raise NotModelled(where, str(error)) from error

    def is_routine(self, callee):
        """A call of a soft-float support routine, taken as its operation by call()
        (a machine that records every call as a routine's says so of any)."""
        return any(name in platform_routines(self.image) for name in callee.names)

    def enter(self, state, callee, return_to, pushed, where, thumb=False):
        """The state (changed in place) at the entry of the file's own function that
        callee names, called from where: return_to is the file's address the call
        returns to, pushed the return address as the call left it (a term);
        thumb: the call reaches it in Thumb state (elf_image's followed_routine)."""
        try:
            routine = self.image.followed_routine(callee, thumb)
        except ElfError as error:
            raise NotModelled(where, str(error)) from error
        if len(state.frames) >= MAX_CALL_DEPTH:
            chain = " -> ".join(frame.routine.name for frame in state.frames)
            raise NotModelled(where, f"a call of {routine.name} deeper than {MAX_CALL_DEPTH} "
                              f"calls ({chain}): not followed")
        self.routines[routine.address] = routine
        state.frames = state.frames + (Frame(routine, return_to, pushed, where),)
        state.pc = routine.address
        return state

    def leave(self, state, address, where):
        """At a return instruction that goes to address (a term): True, with the
        state's pc the caller's, when it ends an open call (which it must return
        from to the address the call left); False when it returns from the proved
        function itself (the model then sets returned_to)."""
        if not state.frames:
            return False
        frame = state.frames[-1]
        same = z3.simplify(address == frame.pushed)
        if not z3.is_true(same) and self.feasible(state, z3.Not(same)):
            raise NotModelled(where, f"{frame.routine.name} returns elsewhere than to the "
                              f"address its call ({frame.where}) left")
        state.frames = state.frames[:-1]
        state.pc = frame.return_to
        return True

    def isa_text(self, address):
        """The decoded instruction at an address, as the model names it."""
        insn = self.isa.decoded.get(address)
        text = getattr(insn, "mnemonic", None)
        if text is None:
            return f"0x{address:x}"
        return instruction_text(address, bytes(insn.bytes), insn.mnemonic, insn.op_str)

    def finish(self, state):
        return Path(self.condition(state), state, state.calls, state.operations)

    # ---- Memory ----

    def fetch(self, address, size, where=None):
        try:
            return self.image.fetch(address, size)
        except ElfError as error:
            raise NotModelled(where or f"0x{address:x}", str(error)) from error

    def frame_offset(self, address):
        """The concrete offset from sp0, or None."""
        offset = z3.simplify(address - self.sp0)
        if z3.is_bv_value(offset):
            value = offset.as_long()
            return value - (1 << offset.size()) if value >> (offset.size() - 1) else value
        return None

    def frame_range(self, state, where):
        sp = self.frame_offset(state.registers[self.isa.stack_pointer])
        if sp is None:
            raise NotModelled(where, "the stack pointer is not sp0 plus a known offset")
        return sp - self.isa.red_zone, self.isa.incoming_bytes

    def aligned(self, address, align):
        return z3.URem(address, align) == 0 if align > 1 else z3.BoolVal(True)

    def frame_access(self, state, kind, offset, size, align, address, where):
        low, high = self.frame_range(state, where)
        inside = z3.BoolVal(low <= offset and offset + size <= high)
        state.accesses.append(Access(kind, "frame", z3.And(inside, self.aligned(address, align)),
                                     where))

    def byte_bits(self, k, size):
        """The lowest bit of a value's byte at offset k of its size bytes in memory."""
        return 8 * (size - 1 - k) if self.byte_order == "big" else 8 * k

    def seed(self, state, offset, value):
        """Frame bytes that hold a value at entry (the caller's return address)."""
        size = value.size() // 8
        for k in range(size):
            low = self.byte_bits(k, size)
            state.frame[offset + k] = z3.Extract(low + 7, low, value)

    def store(self, state, address, value, align, where):
        offset = self.frame_offset(address)
        if offset is None:
            raise NotModelled(where, f"a write to {z3.simplify(address)}: only the frame "
                              "(sp0 plus a known offset) is written")
        size = value.size() // 8
        self.frame_access(state, "write", offset, size, align, address, where)
        for k in range(size):
            low = self.byte_bits(k, size)
            state.frame[offset + k] = z3.simplify(z3.Extract(low + 7, low, value))
        state.stored[offset] = (value, tuple(state.frame[offset + k] for k in range(size)))

    def load(self, state, address, size, align, where):
        """size bytes at address, in the model's byte order, as a bit-vector."""
        offset = self.frame_offset(address)
        if offset is not None:
            self.frame_access(state, "read", offset, size, align, address, where)
            parts = []
            for k in self.most_significant_first(size):
                if offset + k not in state.frame:
                    # A byte of the frame that nothing wrote (x87's fnstcw
                    # stores two bytes, a four-byte load takes them): any
                    # value, the same for the rest of the path, so that the
                    # proof shows it does not matter.
                    state.frame[offset + k] = self.fresh(f"unwritten_sp0{offset + k:+d}", 8)
                parts.append(state.frame[offset + k])
            address_stored = self.address_stored(state, offset, size)
            if address_stored is not None:
                return address_stored
            return z3.simplify(z3.Concat(parts)) if size > 1 else parts[0]
        found = self.file_place(address)
        if found is None:
            raise NotModelled(where, f"a read at {z3.simplify(address)}: not at one place of "
                              "the file wherever the file is loaded")
        placement, offset = found
        if not z3.is_bv_value(offset):
            return self.load_indexed(state, offset, size, align, where, address, placement)
        fixed = offset.as_long()
        if placement is not None and self.image.placement_of(fixed) != placement:
            raise NotModelled(where, f"a read at 0x{fixed:x} reached from "
                              f"{self.image.placement_name(placement)}: not at one place "
                              "of the file wherever the file is loaded, for a link may "
                              "put the two pieces at another distance")
        return self.load_constant(state, fixed, size, align, where)

    def address_stored(self, state, offset, size):
        """An address of the file that a store left whole at offset, its bytes
        untouched since, or None.  The load gets it whole, so that file_address
        finds the base in it however its bytes simplify (a call's pushed return
        address, popped by a PC thunk); so is an address of the frame (a saved
        frame pointer), which must stay sp0 plus a known offset.  Any other
        value is loaded from its bytes, the terms Z3 is quickest on."""
        value, stored = state.stored.get(offset, (None, ()))
        bases = {base.get_id() for base in self.base_terms().values()} | {self.sp0.get_id()}
        if (len(stored) != size or not bases & constants(value)
                or any(state.frame[offset + k] is not byte for k, byte in enumerate(stored))):
            return None
        return z3.simplify(value)

    def most_significant_first(self, size):
        """The offsets of a value's bytes in memory, its most significant byte's first."""
        return range(size) if self.byte_order == "big" else reversed(range(size))

    def own_bytes(self):
        return (f"constants of {self.function.name}", self.function.address,
                self.function.size)

    def places(self):
        """(name, start, size) of what may be read, smallest first."""
        regions = [(r.name, r.start, r.size) for r in self.image.regions]
        return sorted([self.own_bytes()] + regions, key=lambda p: (p[2], p[1]))

    def load_constant(self, state, address, size, align, where):
        """The file's bytes at address (an int in the file): the base's alignment
        exceeds any access's, so the run-time address is aligned as this one."""
        data = self.image.read_only(address, size) if self.image else None
        if data is None:
            raise NotModelled(where, f"a read of 0x{address:x} ({size} bytes): not a "
                              "read-only byte of the file")
        place = next(name for name, start, length in self.places()
                     if start <= address and address + size <= start + length)
        state.accesses.append(Access("read", place, z3.BoolVal(address % align == 0), where))
        value = z3.BitVecVal(int.from_bytes(data, self.byte_order), 8 * size)
        if self.base is not None:
            return value
        try:
            field = self.image.field_at(address, size)
        except ElfError as error:
            raise NotModelled(where, str(error)) from error
        if field is None:
            return value
        if field[1] != size:
            raise NotModelled(where, f"a read of 0x{address:x} ({size} bytes) takes part of "
                              f"the relocated word at 0x{field[0]:x}")
        # An address or a distance that the link sets: moved by its bases.
        return z3.simplify(value + z3.Extract(8 * size - 1, 0, self.correction(address, size)))

    def load_indexed(self, state, address, size, align, where, runtime, placement=None):
        """A read at the file's address `address` (a term), `runtime` when it runs,
        in the object's piece that starts at placement (a linked file's: None)."""
        bits = address.size()
        for name, start, length in self.places():
            if length < size:
                continue
            inside = z3.And(z3.UGE(address, start), z3.ULE(address, start + length - size))
            if self.feasible(state, inside):
                break
        else:
            raise NotModelled(where, f"a read at {address}: in no read-only region of the file")
        if placement is not None and self.image.placement_of(start) != placement:
            raise NotModelled(where, f"a read at {address} in {name}, reached from "
                              f"{self.image.placement_name(placement)}: not at one place of "
                              "the file wherever the file is loaded, for a link may put the "
                              "two pieces at another distance")
        data = self.image.read_only(start, length)
        if data is None:
            raise NotModelled(where, f"the region {name} is not read-only bytes of the file")
        entry = self.image.mergeable_entry(start)
        if entry is not None:
            # A linker may place each entry of a mergeable section apart from
            # the others (elf_image): only a read within the one entry is a
            # read of these bytes.
            within = z3.And(z3.UGE(address, entry.address),
                            z3.ULE(address, entry.address + entry.size - size))
            if self.feasible(state, z3.Not(within)):
                raise NotModelled(where, f"a read at {address} that may leave the entry "
                                  f"{entry.name} of the mergeable section {entry.entry_of.name}"
                                  f" ({entry.size} bytes): a linker may merge that entry with "
                                  "another file's and place the next one anywhere")
        state.accesses.append(Access("read", name, z3.And(inside, self.aligned(runtime, align)),
                                     where))
        parts = []
        for k in self.most_significant_first(size):
            byte = z3.BitVecVal(0, 8)
            for position in reversed(range(length)):
                byte = z3.If(address + k == z3.BitVecVal(start + position, bits),
                             z3.BitVecVal(data[position], 8), byte)
            parts.append(byte)
        return z3.simplify(z3.Concat(parts)) if size > 1 else parts[0]

    # ---- Calls and floating-point operations ----

    def float_operation(self, state, kind, a, b, where, instruction=True):
        """The IEEE binary64 operation in the proof's direction; records it, as
        the processor's own instruction or (instruction False) a routine's.

        While exploring, an operation that another path met before (the same
        instruction, as the same operation of its path, on the same operand
        terms) is the same term, its NaN the same variable: paths are
        disjoint, no run takes both, so for each run the result is still any
        NaN, and Z3 meets one circuit where it would meet two (ppc64el's two
        entries run the same code).  On one path an instruction met again is
        a later operation of it, never the same key."""
        key = None
        if self.shared_operations is not None:
            key = (state.pc, where, len(state.operations), kind, a.get_id(), b.get_id())
            found = self.shared_operations.get(key)
            if found is not None and found[0].eq(a) and found[1].eq(b):
                _, _, result, exact = found
                state.operations.append(Operation(kind, self.condition(state), (a, b), result,
                                                  where, instruction, exact))
                return result
        exact = (z3.fpAdd if kind == "add" else z3.fpSub)(self.rounding, to_float(a),
                                                          to_float(b))
        nan = self.fresh("nan", 64)
        self.assume(z3.fpIsNaN(to_float(nan)))
        result = z3.If(z3.fpIsNaN(exact), nan, z3.fpToIEEEBV(exact))
        state.operations.append(Operation(kind, self.condition(state), (a, b), result, where,
                                          instruction, exact))
        if key is not None:
            self.shared_operations[key] = (a, b, result, exact)
        return result

    def integer_call(self, state, names, value, count, where, callee=None):
        """A call of one of libgcc's 64-bit shifts (INTEGER_ROUTINES; names its
        aliases): the shifted value, unknown for a count above 63.  The
        routine is the platform's, as the soft-float routines of an object
        are: one that the file itself holds is refused."""
        found = [name for name in names if name in INTEGER_ROUTINES]
        if len(found) != 1 or value.size() != 64 or count.size() != 32:
            raise NotModelled(where, f"a call of {' / '.join(names)}: not a modelled routine")
        name = found[0]
        if callee is not None and callee.local:
            raise NotModelled(where, f"a call of {name} at 0x{callee.address:x}, a routine of "
                              f"this {self.image.kind} file itself ({callee.via}): not the "
                              f"platform's {name}, and proved nowhere")
        shifted = SHIFTS[INTEGER_ROUTINES[name]](value, z3.ZeroExt(32, count))
        beyond = self.fresh(f"{name}_beyond_63", 64)
        state.integer_calls.append(IntegerCall(name, (value, count)))
        self.clear_below_stack(state, where)
        return z3.If(z3.ULT(count, 64), shifted, beyond)

    def clear_below_stack(self, state, where):
        """A called routine's own frame lies below the stack pointer: what was
        there is gone."""
        sp = self.frame_offset(state.registers[self.isa.stack_pointer])
        if sp is None:
            raise NotModelled(where, "a call with the stack pointer not sp0 plus a known offset")
        for offset in [k for k in state.frame if k < sp]:
            del state.frame[offset]

    def call(self, state, names, arguments, where, callee=None):
        """A call of a support routine (any of its aliases names): its result.

        callee is the elf_image.CallTarget when the model has it: a routine
        of the file itself is taken as its operation only in a file whose
        own routines another program proves (the model's own_routines_proved_by), and
        the exploration then names that dependency."""
        routines = [name for name in names if name in platform_routines(self.image)]
        if len(routines) != 1:
            others = [name for name in names if name in SOFT_FLOAT_ROUTINES]
            platform = ("bare-metal EABI" if self.image.bare_metal_eabi
                        else "GNU/Linux")
            raise NotModelled(where, f"a call of {' / '.join(names)}: not a modelled routine"
                              + (f" (on {platform} the routines are "
                                 f"{' and '.join(platform_routines(self.image))})"
                                 if others else ""))
        name = routines[0]
        if callee is not None and callee.local:
            prover = getattr(self.isa, "own_routines_proved_by", {}).get(self.image.kind)
            if prover is None:
                raise NotModelled(where, f"a call of {name} at 0x{callee.address:x}, a routine "
                                  f"of this {self.image.kind} file itself ({callee.via}): "
                                  f"not the platform's {name}, and proved nowhere")
            self.dependencies[callee.address] = (
                f"the file's own {name} at 0x{callee.address:x}, taken as the IEEE "
                f"{OPERATION_WORDS[SOFT_FLOAT_ROUTINES[name]]} in the proof's direction: "
                f"{prover} proves it on llrint's arguments, to nearest only")
        if len(arguments) != 2 or any(a.size() != 64 for a in arguments):
            raise NotModelled(where, f"{name} with arguments that are not two doubles")
        result = self.float_operation(state, SOFT_FLOAT_ROUTINES[name], *arguments, where,
                                      instruction=False)
        state.calls.append(Call(name, tuple(arguments), result, where, self.condition(state)))
        self.clear_below_stack(state, where)
        return result
