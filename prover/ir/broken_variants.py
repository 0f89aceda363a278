# SPDX-License-Identifier: MIT
"""Three deliberately broken versions of src/llrint.cpp, made by editing it.

Each edit is a regular expression that must match the source exactly as many
times as it says; when the function is rewritten so that an edit no longer
applies, making the variant fails with the pattern it looked for, and the
edit is to be brought up to date with the code, never dropped.  Edits
of the named constants are preferred to edits of the body, which changes
more often; static_asserts that state the constant's correct value go with
it.
"""

import re
from dataclasses import dataclass


@dataclass(frozen=True)
class Edit:
    pattern: str
    replacement: str
    count: object  # the exact number of matches, or None for any number


@dataclass(frozen=True)
class Variant:
    name: str
    fault: str
    edits: tuple


VARIANTS = (
    Variant("half-bound-off-by-one",
            "the comparison with the word of 0.5 lets that word itself through as "
            "'below one half' (<= for <)",
            (Edit(r"(\w+) < (word_at_exponent\(half_exponent\)\))", r"\1 <= \2", 1),)),
    Variant("bias-from-entry-0",
            "the rounding bias is always rounding_bias[0] = +2^52, whatever the sign",
            (Edit(r"rounding_bias\[sign\]", "rounding_bias[0]", 1),)),
    Variant("saturating-from-2^62",
            "the overflow bound is 2^62 instead of 2^63",
            (Edit(r"(overflow_exponent = exponent_bias \+ )63;", r"\g<1>62;", 1),
             Edit(r"static_assert\([^;]*overflow_exponent[^;]*\);\n", "", None))),
)


class StaleEdit(Exception):
    pass


def apply(variant, source_text):
    text = source_text
    for edit in variant.edits:
        text, made = re.subn(edit.pattern, edit.replacement, text)
        if edit.count is not None and made != edit.count:
            raise StaleEdit(f"variant {variant.name}: the pattern {edit.pattern!r} matches "
                            f"{made} times in src/llrint.cpp, expected {edit.count}; "
                            "bring the edit up to date with the source")
    return text
