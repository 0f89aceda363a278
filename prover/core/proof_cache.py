# SPDX-License-Identifier: MIT
"""Verdicts kept between the programs of one test run, keyed on what they depend on.

A proof is a question put to Z3: a formula over the argument and the fresh
terms, with the model's assumptions.  Whether it is unsatisfiable depends on
that formula alone, so the key of a proved claim is the formula itself,
hashed by its structure (question_digest), together with the claim, the
direction, the prover's own source (sources_digest: every file of this
folder, so a changed line of a model or of the claims is another key) and
the versions of Z3, capstone, Unicorn and Python.  The formula is what the
model made of the file: the function's bytes, the relocations applied to
them and the symbols that name its calls, the read-only bytes it loads; a
change of any of them that the proof reads changes the formula.  Two files
whose code poses the same question (a shared object and the archive's
object, whose few relocated bytes the model folds to the same terms, or two
builds that compile alike) are proved once.

A fork's question that the explorer finds hard (symbolic_machine's
hard_feasibility: Z3 does not settle it at once) is keyed on its formula
too, and its answer kept, sat or unsat: each is Z3's exact answer on that
formula, and every exploration of the same code asks it again.

The lemmas of the cuts at the rounding (rounding_cut) are keyed the same
way, by their formula and direction: the same for every file, proved by the
first program of the run that needs each.

An instruction-form check is keyed the same way on what it runs: the
target and model, the file's loaded image (Image.digest), the form, its
instructions' addresses and bytes, the number of states and the seed.

The store is a folder named by LLRINT_PROOF_CACHE (the test step sets it
to a folder of its build tree, emptied at each configure); without it
nothing is kept and every program proves everything itself.  Of claims
and forms only what held is kept (a proved claim, a form that agreed),
never a counterexample, and such an entry names the file it was found on;
a fork's answer is kept either way, as it is no verdict but the formula's
satisfiability.  Two programs that meet the
same key at once take turns on a lock: the second waits, then reads the
first one's verdict.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import pathlib
import sys

import z3

from prover import PACKAGE

VARIABLE = "LLRINT_PROOF_CACHE"

# Operators whose arguments may be listed in any order without changing the
# term's value: their arguments' digests are sorted, so that the same
# formula built in another order (Z3 orders them by creation) has one key.
COMMUTATIVE = frozenset((z3.Z3_OP_AND, z3.Z3_OP_OR, z3.Z3_OP_XOR, z3.Z3_OP_EQ, z3.Z3_OP_IFF,
                         z3.Z3_OP_BADD, z3.Z3_OP_BMUL, z3.Z3_OP_BAND, z3.Z3_OP_BOR,
                         z3.Z3_OP_BXOR))


def _sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def sources_digest(folder=PACKAGE):
    """Every file of the prover's package (its path there and its bytes) and
    the tools' versions."""
    import capstone
    import unicorn
    digest = hashlib.sha256()
    folder = pathlib.Path(folder)
    for path in sorted(p for p in folder.rglob("*")
                       if p.is_file() and "__pycache__" not in p.parts):
        digest.update(f"{path.relative_to(folder)}\0{path.stat().st_size}\0".encode())
        digest.update(path.read_bytes())
    digest.update(f"z3 {z3.get_version_string()} capstone {capstone.__version__} "
                  f"unicorn {unicorn.__version__} python {sys.version}".encode())
    return digest.hexdigest()


def question_digest(terms):
    """A digest of the terms' structure: equal digests, equal formulas (up to
    the order of a commutative operator's arguments)."""
    memo = {}

    def visit(term):
        # Iterative: a term may be deeper than Python's recursion allows.
        stack = [(term, False)]
        while stack:
            node, expanded = stack.pop()
            key = node.get_id()
            if key in memo:
                continue
            if z3.is_quantifier(node) or z3.is_var(node):
                raise ValueError("a quantified formula: not keyed")
            children = node.children()
            if not expanded:
                stack.append((node, True))
                stack.extend((child, False) for child in children if child.get_id() not in memo)
                continue
            parts = [memo[child.get_id()] for child in children]
            decl = node.decl()
            if decl.kind() in COMMUTATIVE:
                parts.sort()
            if parts:
                head = f"{decl.name()}{decl.params()}"
            else:
                head = node.sexpr()  # a constant or a value, with its name or digits
            memo[key] = _sha(f"{head}:{node.sort().sexpr()}({','.join(parts)})")
        return memo[term.get_id()]

    return _sha(",".join(visit(term) for term in terms))


class Cache:
    """The folder of verdicts, or none (then nothing is kept)."""

    def __init__(self, folder, sources=PACKAGE):
        """sources: the prover's package, whose files are part of every key."""
        self.folder = pathlib.Path(folder) if folder else None
        self.sources, self._sources = sources, None
        if self.folder is not None:
            self.folder.mkdir(parents=True, exist_ok=True)

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get(VARIABLE) or None)

    @property
    def enabled(self):
        return self.folder is not None

    def key(self, kind, *parts):
        """The key of a verdict of this kind ("proof", "forms") on these parts."""
        if self._sources is None:
            self._sources = sources_digest(self.sources)
        return _sha("\0".join((kind, self._sources) + tuple(str(p) for p in parts)))

    def lookup(self, key):
        """The kept record, or None."""
        if self.folder is None:
            return None
        try:
            return json.loads((self.folder / f"{key}.json").read_text())
        except FileNotFoundError:
            return None

    def store(self, key, record):
        if self.folder is None:
            return
        path = self.folder / f"{key}.json"
        partial = path.with_suffix(f".{os.getpid()}.partial")
        partial.write_text(json.dumps(record, sort_keys=True))
        os.replace(partial, path)

    @contextlib.contextmanager
    def turn(self, key):
        """Held while this program works on the key: another waits for it."""
        if self.folder is None:
            yield
            return
        with open(self.folder / f"{key}.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)
