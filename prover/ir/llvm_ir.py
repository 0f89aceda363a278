# SPDX-License-Identifier: MIT
"""A reader for the textual LLVM IR (LLVM 14) of one small function.

It reads the subset that an optimised, loop-free scalar function uses:
constant global arrays, one definition with its basic blocks, and
instructions as a list of typed operands.  What the text holds beyond that
subset is an error that names it, never something skipped: the translator
can only be trusted on IR that this reader took in whole.
"""

import re
from dataclasses import dataclass, field


class IRError(Exception):
    """IR outside the subset that is read and modelled."""


# ---- Types ----

@dataclass(frozen=True)
class IntType:
    bits: int

    def __str__(self):
        return f"i{self.bits}"


@dataclass(frozen=True)
class KeywordType:
    """A type that is only its keyword: double, void, label."""
    keyword: str

    def __str__(self):
        return self.keyword


DOUBLE, VOID, LABEL = KeywordType("double"), KeywordType("void"), KeywordType("label")


@dataclass(frozen=True)
class PointerType:
    pointee: object  # None for an opaque "ptr"

    def __str__(self):
        return "ptr" if self.pointee is None else f"{self.pointee}*"


@dataclass(frozen=True)
class ArrayType:
    count: int
    element: object

    def __str__(self):
        return f"[{self.count} x {self.element}]"


@dataclass(frozen=True)
class StructType:
    fields: tuple

    def __str__(self):
        return "{ " + ", ".join(map(str, self.fields)) + " }"


def size_of(ty):
    """Allocation size in bytes, with the natural alignment of the scalars."""
    if isinstance(ty, IntType):
        if ty.bits % 8:
            raise IRError(f"no byte size for {ty} in memory")
        return ty.bits // 8
    if ty == DOUBLE:
        return 8
    if isinstance(ty, ArrayType):
        return ty.count * size_of(ty.element)
    raise IRError(f"no memory layout modelled for {ty}")


# ---- Operands ----

@dataclass(frozen=True)
class Local:
    name: str  # without the %


@dataclass(frozen=True)
class Global:
    name: str  # without the @


@dataclass(frozen=True)
class IntConst:
    value: int  # as written; the type gives its width


@dataclass(frozen=True)
class DoubleConst:
    bits: int  # the 64-bit encoding


@dataclass(frozen=True)
class ConstGEP:
    """getelementptr as a constant expression."""
    inbounds: bool
    source: object
    base: object  # Typed
    indices: tuple  # of Typed


@dataclass(frozen=True)
class ConstBitcast:
    """bitcast as a constant expression (between pointer types)."""
    operand: object  # Typed
    ty: object


@dataclass(frozen=True)
class Typed:
    ty: object
    value: object


@dataclass(frozen=True)
class InlineAsm:
    text: str
    constraints: str
    flags: tuple  # sideeffect, alignstack, ...


@dataclass
class Instruction:
    result: str  # local name, or None
    opcode: str
    ty: object = None  # result type (or the compared / converted type, see reader)
    operands: list = field(default_factory=list)
    flags: tuple = ()  # nuw, nsw, exact, inbounds, fast-math flags, tail
    predicate: str = None  # icmp
    align: int = None  # load
    callee: object = None  # call: Global or InlineAsm
    convention: str = None  # call: its calling-convention keyword, if it has one
    targets: list = field(default_factory=list)  # br/switch: labels; phi: incoming labels
    text: str = ""  # the source line, for messages

    def __str__(self):
        return self.text


@dataclass
class Block:
    label: str
    instructions: list


@dataclass
class Function:
    name: str
    return_type: object
    params: list  # of (type, name)
    blocks: list


@dataclass
class GlobalVar:
    name: str
    ty: object
    constant: bool
    initializer: object  # nested lists of ints (IEEE bits for doubles)
    align: int


@dataclass
class Module:
    pointer_bits: int
    little_endian: bool
    triple: str
    globals: dict
    functions: dict
    declarations: set


# ---- Tokens ----

TOKEN = re.compile(r"""
    \s*(?:
      (?P<string>c?"(?:[^"\\]|\\.)*")
    | (?P<local>%[-a-zA-Z$._0-9]+|%"[^"]*")
    | (?P<global>@[-a-zA-Z$._0-9]+|@"[^"]*")
    | (?P<meta>![-a-zA-Z$._0-9]*)
    | (?P<attr>\#[0-9]+)
    | (?P<hex>0x[0-9A-Fa-f]+)
    | (?P<number>-?[0-9]+(?:\.[0-9]+(?:[eE][-+]?[0-9]+)?)?)
    | (?P<word>[A-Za-z_][A-Za-z_0-9.]*)
    | (?P<punct>\.\.\.|[=,()\[\]{}<>*:])
    )""", re.VERBOSE)


def tokenize(text):
    tokens, position = [], 0
    text = text.rstrip()
    while position < len(text):
        if text[position:].strip() == "":
            break
        match = TOKEN.match(text, position)
        if not match:
            raise IRError(f"cannot read {text[position:]!r} in: {text.strip()}")
        position = match.end()
        tokens.append((match.lastgroup, match.group(match.lastgroup)))
    return tokens


class Cursor:
    def __init__(self, text):
        self.text = text.strip()
        self.tokens = tokenize(text)
        self.at = 0

    def peek(self, offset=0):
        index = self.at + offset
        return self.tokens[index] if index < len(self.tokens) else (None, None)

    def next(self):
        token = self.peek()
        if token[0] is None:
            raise IRError(f"unexpected end of: {self.text}")
        self.at += 1
        return token

    def accept(self, value):
        if self.peek()[1] == value:
            self.at += 1
            return True
        return False

    def expect(self, value):
        kind, got = self.next()
        if got != value:
            raise IRError(f"expected {value!r}, found {got!r} in: {self.text}")

    def done(self):
        return self.at >= len(self.tokens)

    def fail(self, what):
        raise IRError(f"{what} in: {self.text}")


# Parameter and call-site attributes that say nothing about the values this
# reader models (noundef is honoured by proving that no operand is poison).
# The calling conventions a call may name: ARM's base procedure-call
# standard (doubles in core registers), which the source asks for its
# support routines whatever the float ABI.
CALLING_CONVENTIONS = {"arm_aapcscc"}

IGNORED_PARAM_ATTRIBUTES = {"noundef", "nonnull", "readonly", "readnone", "nocapture",
                            "zeroext", "signext", "inreg", "noalias", "writeonly"}

FAST_MATH_FLAGS = {"fast", "nnan", "ninf", "nsz", "arcp", "contract", "afn", "reassoc"}


def parse_type(cursor):
    kind, token = cursor.next()
    if kind == "word" and re.fullmatch(r"i[0-9]+", token):
        ty = IntType(int(token[1:]))
    elif token == "double":
        ty = DOUBLE
    elif token == "void":
        ty = VOID
    elif token == "label":
        ty = LABEL
    elif token == "ptr":
        ty = PointerType(None)
    elif token == "[":
        count = int(cursor.next()[1])
        cursor.expect("x")
        element = parse_type(cursor)
        cursor.expect("]")
        ty = ArrayType(count, element)
    elif token == "{":
        fields = [parse_type(cursor)]
        while cursor.accept(","):
            fields.append(parse_type(cursor))
        cursor.expect("}")
        ty = StructType(tuple(fields))
    else:
        cursor.fail(f"type {token!r} is not modelled")
    while cursor.accept("*"):
        ty = PointerType(ty)
    return ty


def parse_double_literal(token):
    import struct
    if token.startswith("0x"):
        digits = token[2:]
        if not re.fullmatch(r"[0-9A-Fa-f]{16}", digits):
            raise IRError(f"double literal {token} is not a 64-bit encoding")
        return int(digits, 16)
    return struct.unpack("<Q", struct.pack("<d", float(token)))[0]


def parse_value(cursor, ty):
    kind, token = cursor.next()
    if kind == "local":
        return Local(token[1:])
    if kind == "global":
        return Global(token[1:])
    if token in ("undef", "poison"):
        cursor.fail(f"the constant {token} is not modelled")
    if token == "null":
        cursor.fail("null pointers are not modelled")
    if token in ("true", "false"):
        return IntConst(1 if token == "true" else 0)
    if ty == DOUBLE and kind in ("hex", "number"):
        return DoubleConst(parse_double_literal(token))
    if kind == "number" and isinstance(ty, IntType):
        return IntConst(int(token))
    if token == "getelementptr":
        inbounds = cursor.accept("inbounds")
        cursor.expect("(")
        source = parse_type(cursor)
        cursor.expect(",")
        base = parse_typed(cursor)
        indices = []
        while cursor.accept(","):
            indices.append(parse_typed(cursor))
        cursor.expect(")")
        return ConstGEP(inbounds, source, base, tuple(indices))
    if token == "bitcast":
        cursor.expect("(")
        operand = parse_typed(cursor)
        cursor.expect("to")
        target = parse_type(cursor)
        cursor.expect(")")
        return ConstBitcast(operand, target)
    cursor.fail(f"operand {token!r} of type {ty} is not modelled")


def parse_typed(cursor):
    ty = parse_type(cursor)
    while cursor.peek()[1] in IGNORED_PARAM_ATTRIBUTES:
        cursor.next()
    if cursor.peek()[1] == "elementtype":
        cursor.fail("elementtype operands (indirect asm operands) are not modelled")
    return Typed(ty, parse_value(cursor, ty))


def skip_trailing(cursor):
    """Skips attribute groups and attached metadata (tbaa, srcloc)."""
    while not cursor.done():
        kind, token = cursor.peek()
        if kind == "attr":
            cursor.next()
        elif token == "," and cursor.peek(1)[0] == "meta":
            cursor.next()
            cursor.next()
            if cursor.peek()[0] == "meta":
                cursor.next()
        else:
            cursor.fail(f"unexpected {token!r}")


def unquote(token):
    body = token[1:-1] if token.startswith('"') else token[2:-1]
    return re.sub(r"\\([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), body)


BINARY = {"add", "sub", "mul", "shl", "lshr", "ashr", "and", "or", "xor",
          "udiv", "sdiv", "urem", "srem"}
CASTS = {"zext", "sext", "trunc", "bitcast"}
FLOAT_BINARY = {"fadd", "fsub"}


def parse_instruction(line):
    cursor = Cursor(line)
    result = None
    if cursor.peek()[0] == "local" and cursor.peek(1)[1] == "=":
        result = cursor.next()[1][1:]
        cursor.next()
    kind, opcode = cursor.next()
    inst = Instruction(result=result, opcode=opcode, text=line.strip())

    if opcode in BINARY:
        flags = []
        while cursor.peek()[1] in ("nuw", "nsw", "exact"):
            flags.append(cursor.next()[1])
        inst.flags = tuple(flags)
        inst.ty = parse_type(cursor)
        inst.operands = [Typed(inst.ty, parse_value(cursor, inst.ty))]
        cursor.expect(",")
        inst.operands.append(Typed(inst.ty, parse_value(cursor, inst.ty)))
    elif opcode in FLOAT_BINARY:
        flags = []
        while cursor.peek()[1] in FAST_MATH_FLAGS:
            flags.append(cursor.next()[1])
        inst.flags = tuple(flags)
        if cursor.peek()[1] in CALLING_CONVENTIONS:
            inst.convention = cursor.next()[1]
        inst.ty = parse_type(cursor)
        inst.operands = [Typed(inst.ty, parse_value(cursor, inst.ty))]
        cursor.expect(",")
        inst.operands.append(Typed(inst.ty, parse_value(cursor, inst.ty)))
    elif opcode == "icmp":
        inst.predicate = cursor.next()[1]
        ty = parse_type(cursor)
        inst.operands = [Typed(ty, parse_value(cursor, ty))]
        cursor.expect(",")
        inst.operands.append(Typed(ty, parse_value(cursor, ty)))
        inst.ty = IntType(1)
    elif opcode == "select":
        inst.operands = [parse_typed(cursor)]
        cursor.expect(",")
        inst.operands.append(parse_typed(cursor))
        cursor.expect(",")
        inst.operands.append(parse_typed(cursor))
        inst.ty = inst.operands[1].ty
    elif opcode in CASTS:
        inst.operands = [parse_typed(cursor)]
        cursor.expect("to")
        inst.ty = parse_type(cursor)
    elif opcode == "freeze":
        inst.operands = [parse_typed(cursor)]
        inst.ty = inst.operands[0].ty
    elif opcode == "phi":
        inst.ty = parse_type(cursor)
        while True:
            cursor.expect("[")
            value = parse_value(cursor, inst.ty)
            cursor.expect(",")
            label = cursor.next()[1]
            cursor.expect("]")
            inst.operands.append(Typed(inst.ty, value))
            inst.targets.append(label[1:])
            if not cursor.accept(","):
                break
    elif opcode == "getelementptr":
        inst.flags = ("inbounds",) if cursor.accept("inbounds") else ()
        inst.ty = parse_type(cursor)  # the source element type
        cursor.expect(",")
        inst.operands = [parse_typed(cursor)]
        while cursor.accept(","):
            inst.operands.append(parse_typed(cursor))
    elif opcode == "load":
        if cursor.peek()[1] in ("volatile", "atomic"):
            cursor.fail(f"{cursor.peek()[1]} loads are not modelled")
        inst.ty = parse_type(cursor)
        cursor.expect(",")
        inst.operands = [parse_typed(cursor)]
        if cursor.accept(","):
            cursor.expect("align")
            inst.align = int(cursor.next()[1])
        else:
            inst.align = 1
    elif opcode in ("call", "tail", "musttail", "notail"):
        flags = []
        if opcode != "call":
            flags.append(opcode)
            cursor.expect("call")
            inst.opcode = opcode = "call"
        while cursor.peek()[1] in FAST_MATH_FLAGS:
            flags.append(cursor.next()[1])
        inst.flags = tuple(flags)
        if cursor.peek()[1] in CALLING_CONVENTIONS:
            inst.convention = cursor.next()[1]
        while cursor.peek()[1] in IGNORED_PARAM_ATTRIBUTES:
            cursor.next()
        inst.ty = parse_type(cursor)
        if cursor.accept("asm"):
            asm_flags = []
            while cursor.peek()[0] == "word":
                asm_flags.append(cursor.next()[1])
            text = unquote(cursor.next()[1])
            cursor.expect(",")
            constraints = unquote(cursor.next()[1])
            inst.callee = InlineAsm(text, constraints, tuple(asm_flags))
        else:
            kind, name = cursor.next()
            if kind != "global":
                cursor.fail("indirect calls are not modelled")
            inst.callee = Global(name[1:])
        cursor.expect("(")
        if not cursor.accept(")"):
            while True:
                inst.operands.append(parse_typed(cursor))
                if cursor.accept(")"):
                    break
                cursor.expect(",")
    elif opcode == "extractvalue":
        inst.operands = [parse_typed(cursor)]
        while cursor.accept(","):
            inst.operands.append(IntConst(int(cursor.next()[1])))
    elif opcode == "br":
        if cursor.accept("label"):
            inst.targets = [cursor.next()[1][1:]]
        else:
            inst.operands = [parse_typed(cursor)]
            cursor.expect(",")
            cursor.expect("label")
            inst.targets.append(cursor.next()[1][1:])
            cursor.expect(",")
            cursor.expect("label")
            inst.targets.append(cursor.next()[1][1:])
    elif opcode == "switch":
        inst.operands = [parse_typed(cursor)]
        cursor.expect(",")
        cursor.expect("label")
        inst.targets.append(cursor.next()[1][1:])  # the default
        cursor.expect("[")
        while not cursor.accept("]"):
            inst.operands.append(parse_typed(cursor))
            cursor.expect(",")
            cursor.expect("label")
            inst.targets.append(cursor.next()[1][1:])
    elif opcode == "ret":
        ty = parse_type(cursor)
        inst.ty = ty
        if not ty == VOID:
            inst.operands = [Typed(ty, parse_value(cursor, ty))]
    elif opcode == "unreachable":
        pass
    else:
        cursor.fail(f"the instruction {opcode!r} is not modelled")
    skip_trailing(cursor)
    return inst


def parse_initializer(cursor, ty):
    if cursor.accept("zeroinitializer"):
        return zero_of(ty)
    if isinstance(ty, ArrayType):
        cursor.expect("[")
        elements = []
        for index in range(ty.count):
            if index:
                cursor.expect(",")
            element_ty = parse_type(cursor)
            if element_ty != ty.element:
                cursor.fail(f"element of type {element_ty} in {ty}")
            elements.append(parse_initializer(cursor, element_ty))
        cursor.expect("]")
        return elements
    if isinstance(ty, IntType):
        return int(cursor.next()[1]) % (1 << ty.bits)
    if ty == DOUBLE:
        return parse_double_literal(cursor.next()[1])
    cursor.fail(f"initializer of type {ty} is not modelled")


def zero_of(ty):
    if isinstance(ty, ArrayType):
        return [zero_of(ty.element) for _ in range(ty.count)]
    return 0


LINKAGE_AND_FLAGS = {"private", "internal", "external", "linkonce_odr", "weak_odr", "hidden",
                     "protected", "dso_local", "unnamed_addr", "local_unnamed_addr"}


def parse_global(line):
    cursor = Cursor(line)
    name = cursor.next()[1][1:]
    cursor.expect("=")
    while cursor.peek()[1] in LINKAGE_AND_FLAGS:
        cursor.next()
    kind = cursor.next()[1]
    if kind not in ("constant", "global"):
        cursor.fail(f"global of kind {kind!r} is not modelled")
    ty = parse_type(cursor)
    initializer = parse_initializer(cursor, ty)
    align = 1
    while cursor.accept(","):
        if cursor.accept("align"):
            align = int(cursor.next()[1])
        else:
            cursor.fail("global attribute is not modelled")
    return GlobalVar(name, ty, kind == "constant", initializer, align)


def parse_define(line):
    cursor = Cursor(line)
    cursor.expect("define")
    while cursor.peek()[0] == "word" and not re.fullmatch(r"i[0-9]+|double|void|ptr",
                                                          cursor.peek()[1]):
        cursor.next()  # linkage, visibility, return attributes
    return_type = parse_type(cursor)
    name = cursor.next()[1][1:]
    cursor.expect("(")
    params = []
    if not cursor.accept(")"):
        while True:
            ty = parse_type(cursor)
            while cursor.peek()[1] in IGNORED_PARAM_ATTRIBUTES:
                cursor.next()
            kind, local = cursor.next()
            if kind != "local":
                cursor.fail("unnamed or attributed parameter is not modelled")
            params.append((ty, local[1:]))
            if cursor.accept(")"):
                break
            cursor.expect(",")
    return name, return_type, params


def parse_datalayout(text):
    pointer_bits, little_endian = 64, True
    for part in text.split("-"):
        if part == "E":
            little_endian = False
        elif part.startswith("p:"):
            pointer_bits = int(part.split(":")[1])
    return pointer_bits, little_endian


def without_comment(line):
    """The line without its "; ..." comment (a ';' inside a string stays)."""
    quoted = False
    for position, char in enumerate(line):
        if char == '"':
            quoted = not quoted
        elif char == ";" and not quoted:
            return line[:position].rstrip()
    return line.rstrip()


def read_function(header, lines):
    name, return_type, params = parse_define(header.rstrip("{").rstrip())
    # An unnamed entry block takes the next number after the unnamed parameters.
    entry = str(sum(1 for _, local in params if local.isdigit()))
    blocks, current = [], None
    for raw in lines:
        line = without_comment(raw)
        if line.strip() == "}":
            return Function(name, return_type, params, blocks)
        if not line.strip():
            continue
        label = re.fullmatch(r"([-a-zA-Z$._0-9]+):", line)
        if label:
            current = Block(label.group(1), [])
            blocks.append(current)
            continue
        if current is None:
            current = Block(entry, [])
            blocks.append(current)
        current.instructions.append(parse_instruction(line))
    raise IRError(f"the definition of {name} has no end")


def read_module(text):
    pointer_bits, little_endian, triple = 64, True, ""
    globals_, functions, declarations = {}, {}, set()
    lines = iter(text.splitlines())
    for raw in lines:
        line = without_comment(raw).strip()
        if not line or line.startswith(("source_filename", "attributes", "!")):
            continue
        if line.startswith("target datalayout"):
            pointer_bits, little_endian = parse_datalayout(line.split('"')[1])
        elif line.startswith("target triple"):
            triple = line.split('"')[1]
        elif line.startswith("@"):
            variable = parse_global(line)
            globals_[variable.name] = variable
        elif line.startswith("declare"):
            match = re.search(r"@([-a-zA-Z$._0-9]+)\(", line)
            declarations.add(match.group(1))
        elif line.startswith("define"):
            function = read_function(line, lines)
            functions[function.name] = function
        else:
            raise IRError(f"top-level entity not modelled: {line}")
    return Module(pointer_bits, little_endian, triple, globals_, functions, declarations)
