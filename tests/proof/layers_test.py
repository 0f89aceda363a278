#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The prover's package keeps its layers: no import circle, and no import
from a lower layer back up to a higher one.

The layers, from the bottom:

  core             prover/core/, with the table of instruction sets
                   (core/instruction_sets.py, which names the folders'
                   modules and imports them only when asked);
  instruction sets one folder each (a32, t32, a64, x86, power, z, riscv,
                   mips): each imports the core, and another folder only
                   where FOLDER_USES says so (T32 shares A32's engine
                   tables and register names);
  ir               the proof of the IR: imports the core;
  programs         prover/machine_code.py, the command.

Every module's imports of the package are read from its source (ast), at
module level and inside functions alike; then every module is imported in
layer order, each with nothing of the package loaded before it, so that a
circle that only an import at run time would show fails too.
"""

import ast
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "prover"
FOLDERS = ("a32", "t32", "a64", "x86", "power", "z", "riscv", "mips")
# Which instruction set's folder may import which other's.
FOLDER_USES = {"t32": {"a32"}}
# The order in which the modules are imported one by one.
LAYERS = {"core": 0, **{folder: 1 for folder in FOLDERS}, "ir": 2, "programs": 3}


def module_name(path):
    parts = path.relative_to(ROOT).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def part_of(name):
    """The layer's part a module belongs to: core, a folder, ir or programs."""
    parts = name.split(".")
    if len(parts) >= 3 and parts[1] in ("core", "ir", *FOLDERS):
        return parts[1]
    if name == "prover":
        return "core"
    if len(parts) == 2 and parts[1] in ("core", "ir", *FOLDERS):
        return parts[1]  # a folder's __init__
    return "programs"


def imports_of(path):
    """The package's modules that path imports, by their names."""
    tree = ast.parse(path.read_text(), str(path))
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names if alias.name.startswith("prover"))
        elif isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("prover"):
            for alias in node.names:
                candidate = f"{node.module}.{alias.name}"
                found.add(candidate if (ROOT / (candidate.replace(".", "/") + ".py")).exists()
                          else node.module)
    return found


def graph():
    return {module_name(path): imports_of(path) for path in PACKAGE.rglob("*.py")}


def circles(edges):
    """The strongly connected components of more than one module, or with a
    module importing itself (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in edges.get(node, ()):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                component.append(other)
                if other == node:
                    break
            if len(component) > 1 or node in edges.get(node, ()):
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def allowed(low, high):
    """A module of part low may import one of part high."""
    return (high in (low, "core") or low == "programs"
            or high in FOLDER_USES.get(low, ()))


def upward(edges):
    """The imports that run against the layers (up, or across to another
    folder or to the IR): (importer, imported)."""
    return [(a, b) for a, targets in sorted(edges.items()) for b in sorted(targets)
            if not allowed(part_of(a), part_of(b))]


class Layers(unittest.TestCase):
    def test_no_circle(self):
        self.assertEqual(circles(graph()), [])

    def test_no_import_up(self):
        self.assertEqual(upward(graph()), [])

    def test_the_check_sees_a_circle_and_an_import_up(self):
        # The checks themselves can fail: a circle made by hand, and the core
        # importing a folder and the IR.
        edges = graph()
        edges["prover.core.elf_mips"] = edges["prover.core.elf_mips"] | {"prover.core.elf_image"}
        self.assertIn(["prover.core.elf_image", "prover.core.elf_mips"], circles(edges))
        edges["prover.core.symbolic_machine"] = {"prover.x86.x86_64_model", "prover.ir.ir_to_z3"}
        self.assertEqual(set(upward(edges)) & {
            ("prover.core.symbolic_machine", "prover.x86.x86_64_model"),
            ("prover.core.symbolic_machine", "prover.ir.ir_to_z3")},
            {("prover.core.symbolic_machine", "prover.x86.x86_64_model"),
             ("prover.core.symbolic_machine", "prover.ir.ir_to_z3")})
        edges["prover.a64.model"] = {"prover.x86.x86_64_model"}
        self.assertIn(("prover.a64.model", "prover.x86.x86_64_model"), upward(edges))

    def test_every_module_imports_alone(self):
        # Layer order, each module first of the package: a circle of imports
        # at run time stops one of them.
        names = sorted(graph(), key=lambda name: (LAYERS[part_of(name)], name))
        errors = imports_alone(names)
        for name in names:
            with self.subTest(module=name):
                self.assertNotIn(name, errors, errors.get(name))

    def test_a_circle_at_run_time_stops_an_import(self):
        # Two modules that import each other's names, made in a scratch
        # package: the check must see it.
        with tempfile.TemporaryDirectory() as scratch:
            package = pathlib.Path(scratch) / "prover"
            package.mkdir()
            (package / "__init__.py").write_text("")
            (package / "first.py").write_text("from prover.second import B\nA = 1\n")
            (package / "second.py").write_text("from prover.first import A\nB = 2\n")
            self.assertIn("prover.first", imports_alone(["prover.first"], scratch))


# Imports each module named on the command line with nothing of the package
# loaded before it (the Python libraries stay loaded, as they take seconds
# each), and prints {name: traceback} of those that fail.
IMPORT_EACH = """
import importlib, json, sys, traceback
errors = {}
for name in sys.argv[1:]:
    for loaded in [key for key in sys.modules if key == "prover" or key.startswith("prover.")]:
        del sys.modules[loaded]
    try:
        importlib.import_module(name)
    except Exception:
        errors[name] = traceback.format_exc()
print(json.dumps(errors))
"""


def imports_alone(names, root=ROOT):
    """{module: traceback} of the modules that do not import on their own."""
    done = subprocess.run([sys.executable, "-c", IMPORT_EACH, *names], cwd=root,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


if __name__ == "__main__":
    unittest.main()
