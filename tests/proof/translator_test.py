#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The translator on small IR functions of its own: each hazard it must see,
the barrier it must see through, and the IR it must refuse by name."""

import pathlib
import sys
import unittest

import z3

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))

from prover.ir.ir_to_z3 import translate  # noqa: E402
from prover.ir.llvm_ir import IRError, read_module  # noqa: E402

TABLE = ("@table = internal unnamed_addr constant [2 x double] "
         "[double 0x4330000000000000, double 0xC330000000000000], align 8\n")


def function(body, params="i32 %0", result="i64", globals_=""):
    return f"{globals_}define {result} @f({params}) {{\n{body}\n}}\n"


def translated(text):
    return translate(read_module(text), "f", z3.RNE())


def possible(condition, assumptions=()):
    solver = z3.Solver()
    solver.add(*assumptions, condition)
    return solver.check() == z3.sat


def any_hazard(translation):
    return possible(z3.Or([h.condition for h in translation.hazards] or [z3.BoolVal(False)]),
                    translation.assumptions)


def always(translation, claim):
    return not possible(z3.Not(claim), translation.assumptions)


class Hazards(unittest.TestCase):
    def test_shift_count_reaching_the_width(self):
        self.assertTrue(any_hazard(translated(function(
            "  %2 = shl i32 1, %0\n  %3 = zext i32 %2 to i64\n  ret i64 %3"))))
        self.assertFalse(any_hazard(translated(function(
            "  %2 = and i32 %0, 31\n  %3 = shl i32 1, %2\n  %4 = zext i32 %3 to i64\n"
            "  ret i64 %4"))))

    def test_wrapping_flags(self):
        self.assertTrue(any_hazard(translated(function(
            "  %2 = add nsw i32 %0, 1\n  %3 = sext i32 %2 to i64\n  ret i64 %3"))))
        self.assertTrue(any_hazard(translated(function(
            "  %2 = sub nuw i32 0, %0\n  %3 = zext i32 %2 to i64\n  ret i64 %3"))))
        self.assertFalse(any_hazard(translated(function(
            "  %2 = zext i32 %0 to i64\n  %3 = add nuw nsw i64 %2, 4294967296\n  ret i64 %3"))))

    def test_exact_shift_losing_bits(self):
        self.assertTrue(any_hazard(translated(function(
            "  %2 = lshr exact i32 %0, 1\n  %3 = zext i32 %2 to i64\n  ret i64 %3"))))

    def test_hazard_only_where_its_block_runs(self):
        self.assertFalse(any_hazard(translated(function(
            "  %2 = icmp ult i32 %0, 32\n  br i1 %2, label %3, label %6\n"
            "3:\n  %4 = shl i32 1, %0\n  %5 = zext i32 %4 to i64\n  ret i64 %5\n"
            "6:\n  ret i64 0"))))

    def test_table_index_outside_the_table(self):
        load = ("  %3 = getelementptr inbounds [2 x double], [2 x double]* @table, i32 0, i32 %2\n"
                "  %4 = load double, double* %3, align 8\n  %5 = bitcast double %4 to i64\n"
                "  ret i64 %5")
        self.assertTrue(any_hazard(translated(function(
            "  %2 = and i32 %0, 3\n" + load, globals_=TABLE))))
        inside = translated(function("  %2 = lshr i32 %0, 31\n" + load, globals_=TABLE))
        self.assertFalse(any_hazard(inside))
        x = inside.arguments[0]
        self.assertTrue(always(inside, inside.returned == z3.If(
            z3.Extract(31, 31, x) == 1, z3.BitVecVal(0xC330000000000000, 64),
            z3.BitVecVal(0x4330000000000000, 64))))

    def test_table_read_through_a_constant_address(self):
        t = translated(function(
            "  %2 = load i32, i32* bitcast (double* getelementptr inbounds ([2 x double], "
            "[2 x double]* @table, i32 0, i32 1) to i32*), align 8\n"
            "  %3 = load i32, i32* getelementptr (i32, i32* bitcast ([2 x double]* @table "
            "to i32*), i32 3), align 4\n"
            "  %4 = zext i32 %2 to i64\n  %5 = zext i32 %3 to i64\n  %6 = shl i64 %5, 32\n"
            "  %7 = or i64 %6, %4\n  ret i64 %7", globals_=TABLE))
        self.assertFalse(any_hazard(t))
        self.assertTrue(always(t, t.returned == 0xC330000000000000))

    def test_reaching_unreachable(self):
        self.assertTrue(any_hazard(translated(function(
            "  %2 = icmp eq i32 %0, 7\n  br i1 %2, label %3, label %4\n"
            "3:\n  unreachable\n4:\n  ret i64 1"))))


class Semantics(unittest.TestCase):
    def test_phi_takes_the_value_of_the_edge_taken(self):
        t = translated(function(
            "  %2 = icmp slt i32 %0, 0\n  br i1 %2, label %3, label %4\n"
            "3:\n  br label %4\n"
            "4:\n  %5 = phi i64 [ -1, %3 ], [ 1, %1 ]\n  ret i64 %5"))
        x = t.arguments[0]
        self.assertTrue(always(t, t.returned == z3.If(x < 0, z3.BitVecVal(-1, 64),
                                                      z3.BitVecVal(1, 64))))

    def test_empty_asm_is_the_identity_and_fadd_is_recorded(self):
        t = translated(function(
            '  %2 = tail call double asm sideeffect "", "=x,0,~{memory},~{dirflag}"(double %0)'
            ' #1, !srcloc !8\n  %3 = fadd double %2, %2\n  %4 = bitcast double %3 to i64\n'
            "  ret i64 %4", params="double noundef %0"))
        [operation] = t.operations
        self.assertEqual(operation.kind, "add")
        self.assertTrue(always(t, z3.And(operation.operands[0] == t.arguments[0],
                                         operation.operands[1] == t.arguments[0])))

    def test_soft_float_call_is_recorded_in_order(self):
        t = translated("declare double @__adddf3(double, double)\n"
                       "declare double @__subdf3(double, double)\n" + function(
                           "  %2 = call double @__adddf3(double %0, double 1.0)\n"
                           "  %3 = tail call double @__subdf3(double noundef %2, double %0)\n"
                           "  %4 = bitcast double %3 to i64\n  ret i64 %4",
                           params="double %0"))
        self.assertEqual([op.kind for op in t.operations], ["add", "sub"])
        self.assertTrue(always(t, t.operations[1].operands[0] == t.operations[0].result))


class Refusals(unittest.TestCase):
    def refused(self, text, named):
        with self.assertRaises(IRError) as raised:
            translated(text)
        self.assertIn(named, str(raised.exception))

    def test_an_instruction_outside_the_subset(self):
        self.refused(function("  %2 = fmul double %0, %0\n  %3 = bitcast double %2 to i64\n"
                              "  ret i64 %3", params="double %0"), "fmul")

    def test_asm_with_code(self):
        self.refused(function('  %2 = call double asm sideeffect "nop", "=x,0"(double %0)\n'
                              "  %3 = bitcast double %2 to i64\n  ret i64 %3",
                              params="double %0"), "nop")

    def test_asm_with_a_memory_operand(self):
        self.refused(function('  call void asm sideeffect "", "=*m,*m,~{memory}"'
                              "(double* elementtype(double) %0, double* elementtype(double) %0)\n"
                              "  ret i64 0", params="double* %0"), "elementtype")

    def test_a_call_of_another_function(self):
        self.refused("declare double @g(double)\n" + function(
            "  %2 = call double @g(double %0)\n  %3 = bitcast double %2 to i64\n  ret i64 %3",
            params="double %0"), "@g")

    def test_fast_math_flags(self):
        self.refused(function("  %2 = fadd nnan double %0, %0\n  %3 = bitcast double %2 to i64\n"
                              "  ret i64 %3", params="double %0"), "nnan")

    def test_a_loop(self):
        self.refused(function("  br label %2\n2:\n  br label %2"), "loop")

    def test_undef(self):
        self.refused(function("  %2 = add i32 %0, undef\n  ret i64 0"), "undef")


if __name__ == "__main__":
    unittest.main()
