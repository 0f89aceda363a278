#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every library build a user can make, and what the machine-code prover says of each.

    build_matrix.py SOURCE SCRATCH [--jobs N] [--only REGEX] [--timeout S]
                                   [--expect FILE] [--record FILE]
                                   [--claim C]... [--direction D]... [--check-forms]

Configures SOURCE with CMake in SCRATCH/<build> as a user would (a toolchain
file of cmake/ or none for the host, the build type, the project's own
LLRINT_EXTRA_FLAGS, CMAKE_INTERPROCEDURAL_OPTIMIZATION), builds the llrint
target alone and runs python3 -m prover.machine_code on the llrint.cpp.o of
its libllrint.a (llrint.cpp.obj for the bare-metal Cortex-M toolchains).
With link-time optimisation the archive holds intermediate code, whose
machine code the link makes: a hosted build then links libllrint.so beside
it (LLRINT_BUILD_STATIC_AND_SHARED) and the shared library is proved; a
bare-metal one has no shared library, and is refused by name.
Each toolchain at -O0, -O1, -O2, -O3, -Os, -O2 with -ffast-math and -O2 with
link-time optimisation; the host with GCC 12 and Clang 14.  At most --jobs
builds and proofs run at once.

Prints one line per build (toolchain, compiler, level, verdict, reason: the
refusal's cause with its addresses and offsets gone, so that one cause groups
together), the causes counted, and the times.  With --expect, the verdicts
and reasons are set against a file written by --record: any build that
differs, is missing or is new makes the exit status 1, so a refusal that
now proves must be recorded as well as a build newly refused (a recorded
refutation, then, is one that is known and kept in sight).  Without
--expect the status is 1 if the prover refuted any build.

With --claim abi --direction to-nearest (the test command's), each build's
code is explored in one direction and only the convention's claim goes to
Z3: what it finds is every form, call or relocation the prover refuses on
the paths of that direction (llrint branches on x's bits, so they are every
direction's unless a build branches on a sum; the whole proof of a build,
`-DLLRINT_PROVE_BUILD=ON`, explores all four).  The whole proof of every
build is both options left out: about 29 CPU minutes on 13 processors, 12
of them the six i686 x87 builds' (their status word is asked whole).

With --check-forms, the instruction forms of each build that the prover
explored to its end, and that its toolchain's -O2 build does not have, are
checked against the emulator as the machine-code step checks the presets'
and the packages' files (their forms are the -O2 build's, checked there in
full): python3 -m prover.core.instruction_check with --form for each such
form, once, in the first build (by level) that has it, with --self-test:
the wrong models written for those forms must be caught (each run on its
own forms first), and those of any form are counted where these forms show
them in their first ten states.  A difference, a
wrong model not caught, or a form the check cannot run makes the exit
status 1.

The proof cache (LLRINT_PROOF_CACHE) is SCRATCH/proof-cache unless the
environment names one (the test step's, whose presets' libraries are the
-O2 builds' code): the -O2 and -O3 objects are often the same code, and each
question goes to Z3 once.
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"

# (toolchain, toolchain file in cmake/ or None, compiler, cache variables).
# The host's compilers are named as the project's gcc and clang presets
# name them; each cross toolchain file names its own.
TOOLCHAINS = [
    ("host", None, "gcc-12", {"CMAKE_C_COMPILER": "gcc-12", "CMAKE_CXX_COMPILER": "g++-12"}),
    ("host", None, "clang-14",
     {"CMAKE_C_COMPILER": "clang-14", "CMAKE_CXX_COMPILER": "clang++-14"}),
    ("armel", "arm-linux-gnueabi.cmake", "gcc-12", {}),
    ("armel-thumb", "arm-linux-gnueabi-thumb.cmake", "gcc-12", {}),
    ("armel-clang", "arm-linux-gnueabi-clang.cmake", "clang-14", {}),
    ("armhf", "arm-linux-gnueabihf.cmake", "gcc-12", {}),
    ("arm64", "aarch64-linux-gnu.cmake", "gcc-12", {}),
    ("i686", "i686-linux-gnu.cmake", "gcc-12", {}),
    ("i686-sse2", "i686-linux-gnu-sse2.cmake", "gcc-12", {}),
    ("mips64el", "mips64el-linux-gnuabi64.cmake", "gcc-12", {}),
    ("mipsel", "mipsel-linux-gnu.cmake", "gcc-12", {}),
    ("ppc64el", "powerpc64le-linux-gnu.cmake", "gcc-12", {}),
    ("riscv64", "riscv64-linux-gnu.cmake", "gcc-12", {}),
    ("s390x", "s390x-linux-gnu.cmake", "gcc-12", {}),
    ("cortex-m0plus", "arm-none-eabi-cortex-m0plus.cmake", "gcc-12", {}),
    ("cortex-m3", "arm-none-eabi-cortex-m3.cmake", "gcc-12", {}),
    ("cortex-m4f", "arm-none-eabi-cortex-m4f.cmake", "gcc-12", {}),
    ("cortex-m33", "arm-none-eabi-cortex-m33.cmake", "gcc-12", {}),
]

# The level by the build type, never by CMAKE_CXX_FLAGS: a toolchain file's
# target options (-mthumb, -mfpmath=387, Clang's --gcc-toolchain) are the
# initial value of CMAKE_<LANG>_FLAGS, which a value given on the command
# line replaces.  -O0 as the project's O0 preset sets it; -O1 has no build
# type of its own and takes RelWithDebInfo's flags with its level.
RELWITHDEBINFO = {"CMAKE_BUILD_TYPE": "RelWithDebInfo"}
LEVELS = {
    "O0": {"CMAKE_BUILD_TYPE": "Debug",
           "CMAKE_C_FLAGS_DEBUG": "-O0 -g", "CMAKE_CXX_FLAGS_DEBUG": "-O0 -g"},
    "O1": {**RELWITHDEBINFO, "CMAKE_C_FLAGS_RELWITHDEBINFO": "-O1 -g -DNDEBUG",
           "CMAKE_CXX_FLAGS_RELWITHDEBINFO": "-O1 -g -DNDEBUG"},
    "O2": RELWITHDEBINFO,
    "O3": {"CMAKE_BUILD_TYPE": "Release"},
    "Os": {"CMAKE_BUILD_TYPE": "MinSizeRel"},
    "O2-fast-math": {**RELWITHDEBINFO, "LLRINT_EXTRA_FLAGS": "-ffast-math"},
    "O2-lto": {**RELWITHDEBINFO, "CMAKE_INTERPROCEDURAL_OPTIMIZATION": "ON"},
}



class Build:
    def __init__(self, toolchain, toolchain_file, compiler, variables, level):
        self.toolchain, self.toolchain_file, self.compiler = toolchain, toolchain_file, compiler
        self.level = level
        self.variables = {**variables, **LEVELS[level]}
        # CMake names a bare-metal system's objects .obj.
        bare_metal = toolchain_file is not None and toolchain_file.startswith("arm-none-eabi")
        self.member = "llrint.cpp.obj" if bare_metal else "llrint.cpp.o"
        # Link-time optimisation leaves intermediate code in the archive: the
        # machine code is the link's.  A hosted build links the shared library
        # beside it (LLRINT_BUILD_STATIC_AND_SHARED), and that is what is proved.
        self.shared = level == "O2-lto" and not bare_metal
        if self.shared:
            self.variables["LLRINT_BUILD_STATIC_AND_SHARED"] = "ON"
        self.key = (toolchain, compiler, level)
        self.name = f"{toolchain}-{compiler}-{level}"
        self.verdict, self.reason, self.detail = None, None, ""
        self.build_seconds = self.proof_seconds = 0.0

    def targets(self):
        return ["llrint_static", "llrint"] if self.shared else ["llrint"]

    def proved(self, scratch):
        """The prover's arguments for the file proved: the shared library, or
        the archive's object."""
        binary = scratch / self.name
        if self.shared:
            return [str(binary / "libllrint.so")]
        return [str(binary / "libllrint.a"), "--member", self.member]

    def configure_command(self, source, binary):
        command = ["cmake", "-S", str(source), "-B", str(binary),
                   # Only the library is built: the tests' GoogleTest is not needed.
                   "-DBUILD_TESTING=OFF"]
        if self.toolchain_file:
            command.append(f"-DCMAKE_TOOLCHAIN_FILE={source / 'cmake' / self.toolchain_file}")
        command += [f"-D{name}={value}" for name, value in self.variables.items()]
        return command


def all_builds():
    return [Build(*toolchain, level) for toolchain in TOOLCHAINS for level in LEVELS]


def object_kind(archive):
    """What the archive holds instead of machine code, if it is intermediate
    code for a link-time optimiser: GCC's slim objects, or LLVM bitcode."""
    blob = archive.read_bytes()
    if b"__gnu_lto_slim" in blob:
        return "GCC LTO intermediate code (slim object), no machine code"
    if b"BC\xc0\xde" in blob:
        return "LLVM bitcode, no machine code"
    return None


INSTRUCTION = re.compile(r"^0x[0-9a-f]+ \[[0-9a-f]+\] (\S+)(.*)$")

# The instruction set of each toolchain's code, for the reasons that name an
# instruction form.
INSTRUCTION_SET = {
    "host": "x86-64", "armel": "A32", "armel-clang": "A32", "armel-thumb": "Thumb",
    "armhf": "T32", "arm64": "A64", "i686": "IA-32", "i686-sse2": "IA-32",
    "mips64el": "MIPS64", "mipsel": "MIPS32", "ppc64el": "POWER", "riscv64": "RV64",
    "s390x": "z", "cortex-m0plus": "Thumb", "cortex-m3": "Thumb", "cortex-m33": "Thumb",
    "cortex-m4f": "T32",
}


def operand_shape(operands):
    """The form of an instruction's operands: registers and numbers as
    classes, so that one missing form groups together."""
    shape = re.sub(r"(?<![\w.])#?-?(0x[0-9a-f]+|\d+)\b", "#", operands)
    return re.sub(r"\b[a-z]+\d*\b", "r", shape)


def normalised(line, toolchain):
    """The cause of a NOT MODELLED line, without what differs between files
    that fail for the same reason: addresses, frame offsets, registers."""
    text = line[len("NOT MODELLED: "):]
    if text.endswith("is Thumb code: not modelled"):
        return "Thumb refused (the function is Thumb code)"
    where, _, message = text.partition(": ")
    message = re.sub(r"(?:/[^/\s:()]+)+/([^/\s:()]+)", r"\1", message)  # a file by its name
    message = re.sub(r"sp0[+-]\d+", "sp0+n", message)
    message = re.sub(r"0x[0-9a-f]+", "0x...", message)
    found = INSTRUCTION.match(where)
    if not found:
        return message or text
    mnemonic, operands = found.group(1), found.group(2).strip()
    if message.startswith(("a call of ", "a read ", "a branch, call or return")):
        return message
    if message.endswith("not modelled"):
        isa = INSTRUCTION_SET.get(toolchain, toolchain)
        form = f"{mnemonic} {operand_shape(operands)}".rstrip()
        why = "" if message in ("not modelled", "the instruction is not modelled") \
            else f" ({message})"
        return f"{isa} instruction {form} not modelled{why}"
    return f"{mnemonic}: {message}"


# What the groups of causes are, the first pattern that a reason matches.
CAUSES = [
    ("LTO intermediate code, no machine code", r"LTO intermediate code|LLVM bitcode"),
    ("Thumb refused", r"^Thumb refused"),
    ("calls claim: the addition's operands the other way round",
     r"add\(x, b\) for add\(b, x\)"),
    ("a call of the source's own helper (unoptimised)",
     r"_ZN12_GLOBAL__N_1|the code calls no routine|in a called routine"),
    ("a call of a support routine not modelled", r"against __\w+di3|a call of __"),
    ("a frame byte read, never written", r"frame byte .* never written"),
    ("an instruction form not modelled", r"instruction .* not modelled"),
]


def cause_of(build):
    for cause, pattern in CAUSES:
        if re.search(pattern, build.reason):
            return cause
    return build.verdict if not build.reason else "other"


CLAIM = re.compile(r"^COUNTEREXAMPLE \(.*, claim '(\w+)'\)")
FIRST_OPERATION = re.compile(r"^\s+add\(([^,]+), ([^)]+)\)")


def refutation(lines):
    """Which claims the counterexamples break, and for the calls claim
    whether the addition only has its operands the other way round: add(x, b)
    for add(b, x), the same IEEE sum, which the claim does not accept."""
    claims = []
    swapped = []
    for number, line in enumerate(lines):
        claim = CLAIM.match(line)
        if not claim:
            continue
        if claim.group(1) not in claims:
            claims.append(claim.group(1))
        if claim.group(1) == "calls":
            operation = next((FIRST_OPERATION.match(later) for later in lines[number + 1:number + 4]
                              if FIRST_OPERATION.match(later)), None)
            swapped.append(operation is not None and operation.group(2).lstrip("-") == "0x1p52"
                           and operation.group(1).lstrip("-") != "0x1p52")
    reason = f"claim {', '.join(claims)} refuted"
    if claims == ["calls"] and all(swapped):
        reason += ": add(x, b) for add(b, x), the operands the other way round"
    return reason


def classify(build, returncode, output, archive):
    lines = output.splitlines()
    refuted = [line for line in lines if line.startswith("COUNTEREXAMPLE")]
    refused = [line for line in lines if line.startswith("NOT MODELLED:")]
    if returncode == 0 and not refuted and not refused:
        build.verdict, build.reason = "proved", ""
    elif returncode == 1 and refuted:
        build.verdict, build.detail = "REFUTED", refuted[0]
        build.reason = refutation(lines)
    elif returncode == 2 and refused:
        build.verdict, build.detail = "refused", refused[0]
        build.reason = normalised(refused[0], build.toolchain)
        # The prover's words for such a file name its path or a section
        # index: what the file is says more, and the same on every machine.
        if not build.shared:
            build.reason = object_kind(archive) or build.reason
    else:
        build.verdict = "error"
        build.detail = lines[-1] if lines else f"exit status {returncode}, no output"
        build.reason = f"exit status {returncode}: {build.detail}"


def run_one(build, source, scratch, environment, timeout, asked):
    binary = scratch / build.name
    log = binary.with_suffix(".log")
    start = time.monotonic()
    with open(log, "w") as out:
        for command in (build.configure_command(source, binary),
                        ["cmake", "--build", str(binary), "--target", *build.targets(),
                         "-j", "1"]):
            out.write(f"$ {' '.join(command)}\n")
            out.flush()
            done = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                build.build_seconds = time.monotonic() - start
                step = "the build" if command[1] == "--build" else "the configure"
                build.verdict = "build-failed"
                build.reason = f"{step} exits with status {done.returncode}"
                build.detail = f"see {log}"
                return build
    build.build_seconds = time.monotonic() - start
    archive = binary / "libllrint.a"
    start = time.monotonic()
    try:
        done = subprocess.run([PYTHON, "-m", "prover.machine_code", *build.proved(scratch),
                               *asked],
                              cwd=source, env=environment,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        build.proof_seconds = time.monotonic() - start
        build.verdict, build.reason = "timeout", f"no verdict in {timeout:.0f} s"
        return build
    build.proof_seconds = time.monotonic() - start
    output = done.stdout + done.stderr
    (binary / "proof.txt").write_text(output)
    classify(build, done.returncode, output, archive)
    if build.shared and build.verdict == "proved":
        build.reason = f"the shared library (the archive: {object_kind(archive)})"
    return build


def listed_forms(build, source, scratch, environment):
    """The forms instruction_check finds in the build's object."""
    done = subprocess.run([PYTHON, "-m", "prover.core.instruction_check",
                           *build.proved(scratch), "--list-forms"], cwd=source, env=environment,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{build.name}: the forms not listed: {done.stdout}{done.stderr}")
    return done.stdout.splitlines()


def forms_to_check(builds, listed):
    """[(build, forms)]: each form of a build that its toolchain's -O2 build
    lacks, in the first build by level that has it."""
    chosen = []
    for toolchain in dict.fromkeys((b.toolchain, b.compiler) for b in builds):
        mine = [b for b in builds if (b.toolchain, b.compiler) == toolchain and b in listed]
        seen = set(next((listed[b] for b in mine if b.level == "O2"), ()))
        for build in mine:
            new = [form for form in listed[build] if form not in seen]
            seen.update(new)
            if new:
                chosen.append((build, new))
    return chosen


def check_forms(build, forms, source, scratch, environment):
    """(ok, output) of instruction_check's self-test on those forms of the build."""
    command = [PYTHON, "-m", "prover.core.instruction_check",
               *build.proved(scratch), "--self-test", "--states", "100"]
    for form in forms:
        command += ["--form", form]
    done = subprocess.run(command, cwd=source, env=environment, capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


def forms_checked(builds, jobs, source, scratch, environment):
    """The new forms of the explored builds checked; the number of failures."""
    explored = [b for b in builds if b.verdict == "proved"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        listed = dict(zip(explored, pool.map(
            lambda b: listed_forms(b, source, scratch, environment), explored)))
        chosen = forms_to_check(builds, listed)
        results = list(pool.map(lambda item: check_forms(*item, source, scratch, environment),
                                chosen))
    print(f"\nForms beyond each toolchain's -O2 build, checked against the emulator "
          f"({len(explored)} explored builds):")
    failures = 0
    for (build, forms), (ok, output) in zip(chosen, results):
        caught = sum(line.startswith("caught:") for line in output.splitlines())
        print(f"  {build.name}: "
              + (f"agree, {caught} wrong model(s) caught on them" if ok else "FAILED")
              + ": " + ", ".join(forms))
        if not ok:
            failures += 1
            print("".join(f"      {line}\n" for line in output.splitlines()[-12:]), end="")
    if not chosen:
        print("  none")
    return failures


def line_of(build):
    return (f"{build.toolchain:<12} {build.compiler:<9} {build.level:<13} "
            f"{build.verdict:<12} {build.reason}").rstrip()


def parse_record(path):
    record = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split(None, 4)
        record[tuple(fields[:3])] = (fields[3], fields[4] if len(fields) > 4 else "")
    return record


def differences(builds, record):
    found = []
    seen = set()
    for build in builds:
        seen.add(build.key)
        expected = record.get(build.key)
        now = (build.verdict, build.reason)
        if expected is None:
            found.append(f"new:      {line_of(build)}")
        elif expected != now:
            found.append(f"was:      {' '.join(build.key)} {expected[0]} {expected[1]}".rstrip())
            found.append(f"now:      {line_of(build)}")
    found += [f"missing:  {' '.join(key)} {verdict} {reason}".rstrip()
              for key, (verdict, reason) in record.items() if key not in seen]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", type=pathlib.Path, help="the source tree")
    parser.add_argument("scratch", type=pathlib.Path, help="a folder for the builds")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="builds and proofs at once (default: the processors this "
                        "program may run on)")
    parser.add_argument("--only", help="only the builds whose toolchain-compiler-level "
                                       "name this regular expression finds")
    parser.add_argument("--timeout", type=float, default=3600,
                        help="seconds a proof may take (default 3600)")
    parser.add_argument("--expect", help="the recorded verdicts to compare with")
    parser.add_argument("--record", help="write the verdicts to this file")
    parser.add_argument("--claim", action="append",
                        help="prove only this claim (the prover's --claim; default: all): "
                        "every build's code is still explored in every direction, so a "
                        "form the prover refuses is found whatever is asked")
    parser.add_argument("--direction", action="append",
                        help="prove only in this direction (the prover's --direction)")
    parser.add_argument("--check-forms", action="store_true",
                        help="check the forms beyond each toolchain's -O2 build against "
                        "the emulator")
    args = parser.parse_args()

    source = args.source.resolve()
    scratch = args.scratch.resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    environment = dict(os.environ, PYTHONPATH=str(source))
    environment.setdefault("LLRINT_PROOF_CACHE", str(scratch / "proof-cache"))
    builds = all_builds()
    if args.only:
        builds = [build for build in builds if re.search(args.only, build.name)]

    # What the prover is asked besides the file: the claims and directions named.
    asked = [f"--claim={c}" for c in args.claim or ()] + \
        [f"--direction={d}" for d in args.direction or ()]
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, build, source, scratch, environment,
                               args.timeout, asked)
                   for build in builds]
        for future in concurrent.futures.as_completed(futures):
            build = future.result()
            print(f"[{build.build_seconds:6.1f} s build, {build.proof_seconds:6.1f} s proof] "
                  f"{line_of(build)}", flush=True)
    total = time.monotonic() - start

    print(f"\n{'toolchain':<12} {'compiler':<9} {'level':<13} {'verdict':<12} reason")
    for build in builds:
        print(line_of(build))

    print("\nCauses:")
    groups = collections.defaultdict(list)
    for build in builds:
        groups[cause_of(build)].append(build)
    for cause, members in sorted(groups.items(), key=lambda item: -len(item[1])):
        print(f"  {len(members):3d}  {cause}")
        for reason, count in collections.Counter(b.reason for b in members).most_common():
            if reason and reason != cause:
                print(f"         {count:3d}  {reason}")

    refused = [b for b in builds if b.detail and b.verdict != "proved"]
    if refused:
        print("\nThe prover's own lines:")
        for build in refused:
            print(f"  {build.name}: {build.detail}")

    proofs = [b.proof_seconds for b in builds if b.proof_seconds]
    print(f"\nTimes: {total:.0f} s in all for {len(builds)} builds, {args.jobs} at once; "
          f"build {sum(b.build_seconds for b in builds):.0f} s "
          f"(at most {max(b.build_seconds for b in builds):.1f} s), "
          f"proof {sum(proofs):.0f} s (at most {max(proofs, default=0):.1f} s)")
    slowest = sorted(builds, key=lambda b: -b.proof_seconds)[:5]
    print("Slowest proofs: " + ", ".join(f"{b.name} {b.proof_seconds:.0f} s" for b in slowest))

    if args.record:
        header = ("# The machine-code prover's verdict on each build of tests/proof/"
                  "build_matrix.py\n# (written by its --record, compared by --expect), "
                  f"the prover asked: {' '.join(asked) or 'everything'}\n"
                  "# toolchain, compiler, level, verdict, reason.\n")
        pathlib.Path(args.record).write_text(header + "".join(f"{line_of(b)}\n" for b in builds))
    status = 0
    if args.check_forms and forms_checked(builds, args.jobs, source, scratch, environment):
        status = 1
    if not args.expect and any(b.verdict == "REFUTED" for b in builds):
        status = 1
    elif args.expect:
        record = parse_record(args.expect)
        if args.only:
            names = {b.key for b in builds}
            record = {key: value for key, value in record.items() if key in names}
        found = differences(builds, record)
        if found:
            print(f"\nDifferences from {args.expect}:")
            for line in found:
                print(f"  {line}")
            status = 1
        else:
            print(f"\nEvery verdict as {args.expect} records it.")
    return status


if __name__ == "__main__":
    sys.exit(main())
