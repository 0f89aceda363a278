# SPDX-License-Identifier: MIT
"""The semantics of a loop-free LLVM IR function as Z3 terms.

Every SSA value becomes a term over the arguments (integers and doubles as
bit-vectors of their width, a double as its IEEE encoding).  Each block gets
the condition under which it runs; a phi selects by the edge that was taken.
The translator also collects, per executed instruction:

- the conditions that would make it poison or undefined: nuw/nsw/exact
  violated, a shift count at or above the width, a division by zero, an
  inbounds address outside its object, a load outside its object or
  misaligned, reaching unreachable;
- the floating-point operations, in program order with their guards: calls
  of the soft-float routines and the fadd/fsub instructions, each modelled as
  IEEE binary64 arithmetic in one given rounding direction.

Inline asm with an empty text, register operands and every output tied to an
input is the identity (the optimisation barrier).  Anything else stops the
translation with an error that names it.
"""

from dataclasses import dataclass

import z3

from prover.core.operation_claims import Operation, to_float
from prover.ir.llvm_ir import (DOUBLE, VOID, ArrayType, ConstBitcast, ConstGEP, DoubleConst, Global,
                     InlineAsm, IntConst, IntType, IRError, Local, PointerType, StructType,
                     size_of)

FLOAT64 = z3.Float64()

# The soft-float routines: name -> operation.  Everything else called is an
# error, so "no other call happens" holds by construction of the model.
SOFT_FLOAT_ROUTINES = {"__adddf3": "add", "__subdf3": "sub"}
FLOAT_INSTRUCTIONS = {"fadd": "add", "fsub": "sub"}

# Calls that carry no semantics (debug records).
IGNORED_INTRINSICS = ("llvm.dbg.",)


@dataclass
class Pointer:
    """An address: a global and a byte offset (pointer-width bit-vector)."""
    target: str
    offset: object


@dataclass
class Hazard:
    """A condition under which an executed instruction is poison or undefined."""
    condition: object  # Bool, already conjoined with the block's guard
    what: str
    where: str


@dataclass
class Translation:
    arguments: list  # bit-vectors, in parameter order
    returned: object  # bit-vector: the returned value on the path taken
    operations: list  # of Operation, in an order consistent with every path
    hazards: list  # of Hazard
    assumptions: list  # facts about fresh terms (NaN encodings)


def as_bool(bit):
    return bit == z3.BitVecVal(1, 1)


def from_bool(condition):
    return z3.If(condition, z3.BitVecVal(1, 1), z3.BitVecVal(0, 1))


class Translator:
    def __init__(self, module, function_name, rounding, name_prefix=""):
        if function_name not in module.functions:
            raise IRError(f"no definition of {function_name} in the IR")
        self.module = module
        self.function = module.functions[function_name]
        self.rounding = rounding
        self.prefix = name_prefix
        self.values = {}
        self.guards = {}
        self.edges = {}  # (from, to) -> Bool
        self.hazards = []
        self.operations = []
        self.assumptions = []
        self.returns = []  # (guard, value)
        self.fresh = 0

    # ---- Operands ----

    def value(self, typed):
        value, ty = typed.value, typed.ty
        if isinstance(value, Local):
            if value.name not in self.values:
                raise IRError(f"%{value.name} is used before its definition (or is not modelled)")
            return self.values[value.name]
        if isinstance(value, IntConst):
            if not isinstance(ty, IntType):
                raise IRError(f"integer constant of type {ty}")
            return z3.BitVecVal(value.value % (1 << ty.bits), ty.bits)
        if isinstance(value, DoubleConst):
            return z3.BitVecVal(value.bits, 64)
        if isinstance(value, Global):
            if value.name not in self.module.globals:
                raise IRError(f"@{value.name} is not a global variable of this module")
            return Pointer(value.name, z3.BitVecVal(0, self.module.pointer_bits))
        if isinstance(value, ConstGEP):
            return self.address(value.inbounds, value.source, value.base, value.indices,
                                "a constant getelementptr", z3.BoolVal(True))
        if isinstance(value, ConstBitcast):
            if not (isinstance(value.ty, PointerType)
                    and isinstance(value.operand.ty, PointerType)):
                raise IRError(f"a constant bitcast to {value.ty} is not modelled")
            return self.value(value.operand)  # an address has no type of its own here
        raise IRError(f"operand {value} is not modelled")

    def scalar(self, typed):
        """The value of an integer or double operand, never an address."""
        value = self.value(typed)
        if not isinstance(value, z3.BitVecRef):
            raise IRError(f"an address or aggregate where a number is expected: {typed}")
        return value

    def new_nan(self):
        """Any NaN encoding: the IR fixes no payload for a NaN result."""
        self.fresh += 1
        bits = z3.BitVec(f"{self.prefix}nan{self.fresh}", 64)
        self.assumptions.append(z3.fpIsNaN(to_float(bits)))
        return bits

    def hazard(self, guard, condition, what, inst):
        self.hazards.append(Hazard(z3.And(guard, condition), what, inst.text))

    # ---- The control flow ----

    def order_blocks(self):
        blocks = {block.label: block for block in self.function.blocks}
        successors = {}
        for block in self.function.blocks:
            if not block.instructions or block.instructions[-1].opcode not in (
                    "br", "switch", "ret", "unreachable"):
                raise IRError(f"block %{block.label} has no terminator that is modelled")
            for target in block.instructions[-1].targets:
                if target not in blocks:
                    raise IRError(f"branch to unknown block %{target}")
            successors[block.label] = block.instructions[-1].targets
        order, state = [], {}

        def visit(label):
            if state.get(label) == "open":
                raise IRError(f"the IR has a loop through %{label}: loops are not modelled")
            if state.get(label) == "done":
                return
            state[label] = "open"
            for target in successors[label]:
                visit(target)
            state[label] = "done"
            order.append(blocks[label])

        visit(self.function.blocks[0].label)
        return list(reversed(order))

    def translate(self):
        arguments = []
        for ty, name in self.function.params:
            width = 64 if ty == DOUBLE else getattr(ty, "bits", None)
            if width is None:
                raise IRError(f"parameter of type {ty} is not modelled")
            self.values[name] = z3.BitVec(f"{self.prefix}{name}", width)
            arguments.append(self.values[name])
        order = self.order_blocks()
        for index, block in enumerate(order):
            if index == 0:
                guard = z3.BoolVal(True)
            else:
                incoming = [self.edges[(source, block.label)] for source in
                            [b.label for b in order[:index]] if (source, block.label) in self.edges]
                guard = z3.Or(incoming) if incoming else z3.BoolVal(False)
            self.guards[block.label] = guard
            for inst in block.instructions:
                self.step(block, inst, guard)
        if not self.returns:
            raise IRError("the function never returns")
        returned = self.returns[-1][1]
        for guard, value in reversed(self.returns[:-1]):
            returned = z3.If(guard, value, returned)
        return Translation(arguments, returned, self.operations, self.hazards, self.assumptions)

    # ---- Instructions ----

    def step(self, block, inst, guard):
        op = inst.opcode
        handler = getattr(self, "op_" + op, None)
        if handler is None:
            raise IRError(f"the instruction {op!r} is not modelled: {inst.text}")
        result = handler(block, inst, guard)
        if inst.result is not None:
            if result is None:
                raise IRError(f"no value for: {inst.text}")
            self.values[inst.result] = result

    def binary_operands(self, inst):
        a, b = (self.scalar(t) for t in inst.operands)
        if not isinstance(inst.ty, IntType):
            raise IRError(f"integer arithmetic on {inst.ty}: {inst.text}")
        return a, b, inst.ty.bits

    def op_add(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {"nuw": z3.BVAddNoOverflow(a, b, False),
                                       "nsw": z3.And(z3.BVAddNoOverflow(a, b, True),
                                                     z3.BVAddNoUnderflow(a, b))})
        return a + b

    def op_sub(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {"nuw": z3.BVSubNoUnderflow(a, b, False),
                                       "nsw": z3.And(z3.BVSubNoOverflow(a, b),
                                                     z3.BVSubNoUnderflow(a, b, True))})
        return a - b

    def op_mul(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {"nuw": z3.BVMulNoOverflow(a, b, False),
                                       "nsw": z3.And(z3.BVMulNoOverflow(a, b, True),
                                                     z3.BVMulNoUnderflow(a, b))})
        return a * b

    def shift_count(self, inst, guard, b, width):
        self.hazard(guard, z3.UGE(b, width), f"shift count reaches the width {width}", inst)

    def op_shl(self, block, inst, guard):
        a, b, width = self.binary_operands(inst)
        self.shift_count(inst, guard, b, width)
        result = a << b
        self.check_flags(inst, guard, {"nuw": z3.LShR(result, b) == a, "nsw": result >> b == a})
        return result

    def op_lshr(self, block, inst, guard):
        a, b, width = self.binary_operands(inst)
        self.shift_count(inst, guard, b, width)
        result = z3.LShR(a, b)
        self.check_flags(inst, guard, {"exact": result << b == a})
        return result

    def op_ashr(self, block, inst, guard):
        a, b, width = self.binary_operands(inst)
        self.shift_count(inst, guard, b, width)
        result = a >> b
        self.check_flags(inst, guard, {"exact": result << b == a})
        return result

    def op_and(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {})
        return a & b

    def op_or(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {})
        return a | b

    def op_xor(self, block, inst, guard):
        a, b, _ = self.binary_operands(inst)
        self.check_flags(inst, guard, {})
        return a ^ b

    def division(self, inst, guard, signed):
        a, b, width = self.binary_operands(inst)
        self.hazard(guard, b == 0, "division by zero", inst)
        if signed:
            smallest = z3.BitVecVal(1 << (width - 1), width)
            self.hazard(guard, z3.And(a == smallest, b == -1), "signed division overflows", inst)
        return a, b

    def op_udiv(self, block, inst, guard):
        a, b = self.division(inst, guard, False)
        self.check_flags(inst, guard, {"exact": z3.URem(a, b) == 0})
        return z3.UDiv(a, b)

    def op_sdiv(self, block, inst, guard):
        a, b = self.division(inst, guard, True)
        self.check_flags(inst, guard, {"exact": z3.SRem(a, b) == 0})
        return a / b

    def op_urem(self, block, inst, guard):
        a, b = self.division(inst, guard, False)
        self.check_flags(inst, guard, {})
        return z3.URem(a, b)

    def op_srem(self, block, inst, guard):
        a, b = self.division(inst, guard, True)
        self.check_flags(inst, guard, {})
        return z3.SRem(a, b)

    def check_flags(self, inst, guard, kept_by):
        """Each flag of the instruction must hold wherever it runs."""
        for flag in inst.flags:
            if flag not in kept_by:
                raise IRError(f"the flag {flag!r} is not modelled on: {inst.text}")
            self.hazard(guard, z3.Not(kept_by[flag]), f"'{flag}' is violated (poison)", inst)

    def op_icmp(self, block, inst, guard):
        a, b = (self.value(t) for t in inst.operands)
        if isinstance(a, Pointer) or isinstance(b, Pointer):
            raise IRError(f"pointer comparison is not modelled: {inst.text}")
        a, b = (self.scalar(t) for t in inst.operands)
        compare = {"eq": lambda: a == b, "ne": lambda: a != b,
                   "ult": lambda: z3.ULT(a, b), "ule": lambda: z3.ULE(a, b),
                   "ugt": lambda: z3.UGT(a, b), "uge": lambda: z3.UGE(a, b),
                   "slt": lambda: a < b, "sle": lambda: a <= b,
                   "sgt": lambda: a > b, "sge": lambda: a >= b}
        if inst.predicate not in compare:
            raise IRError(f"icmp predicate {inst.predicate!r} is not modelled")
        return from_bool(compare[inst.predicate]())

    def op_select(self, block, inst, guard):
        condition = self.scalar(inst.operands[0])
        a, b = (self.value(t) for t in inst.operands[1:])
        if inst.operands[0].ty != IntType(1):
            raise IRError(f"select on a vector condition is not modelled: {inst.text}")
        if isinstance(a, Pointer) or isinstance(b, Pointer):
            if not (isinstance(a, Pointer) and isinstance(b, Pointer) and a.target == b.target):
                raise IRError(f"select between different objects is not modelled: {inst.text}")
            return Pointer(a.target, z3.If(as_bool(condition), a.offset, b.offset))
        if not (isinstance(a, z3.BitVecRef) and isinstance(b, z3.BitVecRef)):
            raise IRError(f"select of values that are not modelled: {inst.text}")
        return z3.If(as_bool(condition), a, b)

    def scalar_width(self, ty, inst):
        if isinstance(ty, IntType):
            return ty.bits
        if ty == DOUBLE:
            return 64
        raise IRError(f"conversion of {ty} is not modelled: {inst.text}")

    def op_zext(self, block, inst, guard):
        a = self.scalar(inst.operands[0])
        return z3.ZeroExt(inst.ty.bits - a.size(), a)

    def op_sext(self, block, inst, guard):
        a = self.scalar(inst.operands[0])
        return z3.SignExt(inst.ty.bits - a.size(), a)

    def op_trunc(self, block, inst, guard):
        a = self.scalar(inst.operands[0])
        return z3.Extract(inst.ty.bits - 1, 0, a)

    def op_bitcast(self, block, inst, guard):
        source = inst.operands[0].ty
        if isinstance(source, PointerType) and isinstance(inst.ty, PointerType):
            return self.value(inst.operands[0])
        if self.scalar_width(source, inst) != self.scalar_width(inst.ty, inst):
            raise IRError(f"bitcast between widths: {inst.text}")
        return self.value(inst.operands[0])  # doubles are held as their encoding

    def op_freeze(self, block, inst, guard):
        # No value is ever poison (every hazard is proved absent), so freeze
        # returns its operand.
        return self.value(inst.operands[0])

    def op_phi(self, block, inst, guard):
        choices = []
        for typed, label in zip(inst.operands, inst.targets):
            if (label, block.label) not in self.edges:
                raise IRError(f"phi names %{label}, which does not branch here: {inst.text}")
            choices.append((self.edges[(label, block.label)], self.value(typed)))
        values = [value for _, value in choices]
        if all(isinstance(v, Pointer) for v in values):
            if len({v.target for v in values}) != 1:
                raise IRError(f"phi of addresses in different objects: {inst.text}")
            offset = values[-1].offset
            for edge, value in reversed(choices[:-1]):
                offset = z3.If(edge, value.offset, offset)
            return Pointer(values[0].target, offset)
        if not all(isinstance(v, z3.BitVecRef) for v in values):
            raise IRError(f"phi of values that are not modelled: {inst.text}")
        result = values[-1]
        for edge, value in reversed(choices[:-1]):
            result = z3.If(edge, value, result)
        return result

    def op_br(self, block, inst, guard):
        if not inst.operands:
            self.add_edge(block.label, inst.targets[0], guard)
            return None
        condition = as_bool(self.scalar(inst.operands[0]))
        self.add_edge(block.label, inst.targets[0], z3.And(guard, condition))
        self.add_edge(block.label, inst.targets[1], z3.And(guard, z3.Not(condition)))
        return None

    def op_switch(self, block, inst, guard):
        selector = self.scalar(inst.operands[0])
        cases = [self.scalar(t) for t in inst.operands[1:]]
        for value, target in zip(cases, inst.targets[1:]):
            self.add_edge(block.label, target, z3.And(guard, selector == value))
        self.add_edge(block.label, inst.targets[0],
                      z3.And(guard, *[selector != value for value in cases]))
        return None

    def add_edge(self, source, target, condition):
        key = (source, target)
        self.edges[key] = z3.Or(self.edges[key], condition) if key in self.edges else condition

    def op_ret(self, block, inst, guard):
        if inst.ty == VOID:
            raise IRError("a function without a result is not modelled")
        self.returns.append((guard, self.scalar(inst.operands[0])))
        return None

    def op_unreachable(self, block, inst, guard):
        self.hazard(guard, z3.BoolVal(True), "unreachable is reached", inst)
        return None

    # ---- Memory: constant globals only ----

    def address(self, inbounds, source, base_typed, indices, where, guard, inst=None):
        base = self.value(base_typed)
        if not isinstance(base, Pointer):
            raise IRError(f"getelementptr on a value that is no known address: {where}")
        bits = self.module.pointer_bits
        wide = bits + 72  # no sum of a few scaled indices wraps at this width
        total = z3.SignExt(wide - bits, base.offset)
        ty = source
        for position, typed in enumerate(indices):
            index = self.scalar(typed)
            if not isinstance(typed.ty, IntType):
                raise IRError(f"getelementptr index of type {typed.ty}: {where}")
            # An index is sign-extended or truncated to the pointer's width.
            index = (z3.SignExt(bits - index.size(), index) if index.size() < bits
                     else z3.Extract(bits - 1, 0, index))
            if position > 0:
                if not isinstance(ty, ArrayType):
                    raise IRError(f"getelementptr into {ty} is not modelled: {where}")
                ty = ty.element
            scale = size_of(ty)
            total = total + z3.SignExt(wide - bits, index) * scale
        target = self.module.globals[base.target]
        if inbounds:
            outside = z3.Or(total < 0, total > size_of(target.ty))
            if inst is None:
                if z3.is_true(z3.simplify(outside)):
                    raise IRError(f"constant getelementptr outside its object: {where}")
                if not z3.is_false(z3.simplify(outside)):
                    raise IRError(f"constant getelementptr not decided: {where}")
            else:
                self.hazard(guard, outside, "inbounds address outside its object (poison)", inst)
        return Pointer(base.target, z3.Extract(bits - 1, 0, total))

    def op_getelementptr(self, block, inst, guard):
        return self.address("inbounds" in inst.flags, inst.ty, inst.operands[0],
                            inst.operands[1:], inst.text, guard, inst)

    def op_load(self, block, inst, guard):
        pointer = self.value(inst.operands[0])
        if not isinstance(pointer, Pointer):
            raise IRError(f"load from a value that is no known address: {inst.text}")
        target = self.module.globals[pointer.target]
        if not target.constant:
            raise IRError(f"load from the writable global @{target.name}: not modelled")
        width = self.scalar_width(inst.ty, inst)
        size, object_size = width // 8, size_of(target.ty)
        if target.align < inst.align:
            raise IRError(f"@{target.name} is aligned to {target.align}, the load needs "
                          f"{inst.align}: {inst.text}")
        offset = pointer.offset
        bits = offset.size()
        self.hazard(guard, z3.Or(z3.UGT(offset, object_size - size),
                                 z3.URem(offset, inst.align) != 0),
                    "load outside its object or misaligned", inst)
        image = self.object_bytes(target)
        loaded = []
        for k in range(size):
            byte = z3.BitVecVal(0, 8)
            for position in reversed(range(object_size)):
                byte = z3.If(offset + k == z3.BitVecVal(position, bits),
                             z3.BitVecVal(image[position], 8), byte)
            loaded.append(byte)
        if self.module.little_endian:
            loaded.reverse()
        return z3.Concat(loaded) if len(loaded) > 1 else loaded[0]

    def object_bytes(self, target):
        image = []

        def emit(ty, value):
            if isinstance(ty, ArrayType):
                for element in value:
                    emit(ty.element, element)
                return
            size = size_of(ty)
            encoded = value.to_bytes(size, "little" if self.module.little_endian else "big")
            image.extend(encoded)

        emit(target.ty, target.initializer)
        return image

    # ---- Calls ----

    def op_call(self, block, inst, guard):
        if any(flag not in ("tail", "notail") for flag in inst.flags):
            raise IRError(f"call flags {inst.flags} are not modelled: {inst.text}")
        if isinstance(inst.callee, InlineAsm):
            return self.inline_asm(inst)
        name = inst.callee.name
        if name.startswith(IGNORED_INTRINSICS):
            return None
        if inst.convention is not None and not (name in SOFT_FLOAT_ROUTINES
                                                and inst.convention == "arm_aapcscc"):
            raise IRError(f"a call in the {inst.convention} convention is not modelled: "
                          f"{inst.text}")
        if name in SOFT_FLOAT_ROUTINES:
            if name not in self.module.declarations:
                raise IRError(f"{name} is called but not declared")
            if (inst.ty != DOUBLE or len(inst.operands) != 2
                    or any(t.ty != DOUBLE for t in inst.operands)):
                raise IRError(f"{name} with another signature than double(double, double)")
            return self.float_operation(SOFT_FLOAT_ROUTINES[name], inst, guard)
        intrinsic = INTRINSICS.get(name.rsplit(".", 1)[0]) if name.startswith("llvm.") else None
        if intrinsic is None:
            raise IRError(f"the call of @{name} is not modelled: {inst.text}")
        return intrinsic(self, inst, guard, [self.scalar(t) for t in inst.operands])

    def inline_asm(self, inst):
        asm = inst.callee
        if asm.text.strip() != "":
            raise IRError(f"inline asm with code {asm.text!r} is not modelled: {inst.text}")
        if set(asm.flags) - {"sideeffect"}:
            raise IRError(f"inline asm flags {asm.flags} are not modelled: {inst.text}")
        outputs, inputs = [], []
        for constraint in asm.constraints.split(","):
            if constraint.startswith("~{"):
                continue  # a clobber: an empty text changes nothing
            if "*" in constraint:
                raise IRError(f"inline asm with a memory operand {constraint!r} is not "
                              f"modelled: {inst.text}")
            if constraint.startswith("="):
                outputs.append(constraint)
            else:
                inputs.append(constraint)
        if len(inputs) != len(inst.operands):
            raise IRError(f"inline asm operands do not match its constraints: {inst.text}")
        tied = {}
        for constraint, typed in zip(inputs, inst.operands):
            if constraint.isdigit():
                tied[int(constraint)] = self.value(typed)
            elif not constraint.isalpha():
                raise IRError(f"inline asm input {constraint!r} is not modelled: {inst.text}")
        if sorted(tied) != list(range(len(outputs))):
            raise IRError(f"inline asm output not tied to an input: {inst.text}")
        results = [tied[k] for k in range(len(outputs))]
        if inst.ty == VOID:
            return None
        if isinstance(inst.ty, StructType):
            return tuple(results)
        if len(results) != 1:
            raise IRError(f"inline asm results do not match its type: {inst.text}")
        return results[0]

    def op_extractvalue(self, block, inst, guard):
        aggregate = self.value(inst.operands[0])
        if not isinstance(aggregate, tuple) or len(inst.operands) != 2:
            raise IRError(f"extractvalue is modelled on asm results only: {inst.text}")
        return aggregate[inst.operands[1].value]

    def op_fadd(self, block, inst, guard):
        return self.float_instruction(inst, guard)

    def op_fsub(self, block, inst, guard):
        return self.float_instruction(inst, guard)

    def float_instruction(self, inst, guard):
        if inst.flags:
            raise IRError(f"fast-math flags {inst.flags} are not modelled: {inst.text}")
        if inst.ty != DOUBLE:
            raise IRError(f"{inst.opcode} on {inst.ty} is not modelled: {inst.text}")
        return self.float_operation(FLOAT_INSTRUCTIONS[inst.opcode], inst, guard)

    def float_operation(self, kind, inst, guard):
        a, b = (self.scalar(t) for t in inst.operands)
        x, y = to_float(a), to_float(b)
        exact = (z3.fpAdd if kind == "add" else z3.fpSub)(self.rounding, x, y)
        result = z3.If(z3.fpIsNaN(exact), self.new_nan(), z3.fpToIEEEBV(exact))
        self.operations.append(Operation(kind, guard, (a, b), result, inst.text))
        return result


# ---- Intrinsics: llvm.<name>.<type> ----

def intrinsic_min_max(pick):
    def apply(translator, inst, guard, args):
        a, b = args
        return z3.If(pick(a, b), a, b)
    return apply


def intrinsic_abs(translator, inst, guard, args):
    a, int_min_poison = args
    width = a.size()
    if z3.is_true(z3.simplify(as_bool(int_min_poison))):
        translator.hazard(guard, a == z3.BitVecVal(1 << (width - 1), width),
                          "abs of the smallest integer (poison)", inst)
    return z3.If(a < 0, -a, a)


def intrinsic_funnel(left):
    def apply(translator, inst, guard, args):
        high, low, count = args
        width = high.size()
        amount = z3.URem(count, width)
        wide = z3.Concat(high, low)
        if left:
            return z3.Extract(2 * width - 1, width, wide << z3.ZeroExt(width, amount))
        return z3.Extract(width - 1, 0, z3.LShR(wide, z3.ZeroExt(width, amount)))
    return apply


INTRINSICS = {
    "llvm.smin": intrinsic_min_max(lambda a, b: a < b),
    "llvm.smax": intrinsic_min_max(lambda a, b: a > b),
    "llvm.umin": intrinsic_min_max(z3.ULT),
    "llvm.umax": intrinsic_min_max(z3.UGT),
    "llvm.abs": intrinsic_abs,
    "llvm.fshl": intrinsic_funnel(True),
    "llvm.fshr": intrinsic_funnel(False),
}


def translate(module, function_name, rounding, name_prefix=""):
    return Translator(module, function_name, rounding, name_prefix).translate()
