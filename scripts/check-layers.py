#!/usr/bin/env python3
"""Fails when a source file includes a part of Kernwell that its own part may not use.

The parts, their folders and the edges between them are in cmake/layers.txt. Every .h, .cpp
and .c file of the tree belongs to the part whose folder is the longest prefix of its path; an
include of "<folder>/..." (in quotes or angle brackets) names the part that owns that folder. A
file may include its own part and every part reachable from it; a file under a tests/,
benchmarks/ or fuzz/ folder may also include the test harness and the test fixtures of the parts
below it.

A part may also find a class of a part it does not use by its name in the class registry, but
only where layers.txt writes that edge ("<part> finds <part>: <classes>"). Library code that
looks up a class another part registers, without such a line, fails; so does a written edge that
the code no longer takes.

usage: check-layers.py [--root DIR] [--layers FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)
LOOKUP = re.compile(r'classNamed\(\s*"([^"]+)"\s*\)')
REGISTRATION = re.compile(r'ClassDescription\(\s*"([^"]+)"\s*\)')
PROGRAM_FOLDERS = ("tests", "benchmarks", "fuzz", "testing")
SKIPPED_FOLDERS = {"build", ".git", ".ci"}


def read_layers(path):
    """Returns ({part: [folders]}, {part: [parts it uses directly]}, {(part, class): owner})."""
    folders, uses, by_name = {}, {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            finds = re.fullmatch(r"([\w-]+)\s+finds\s+([\w-]+):\s*(.*)", line)
            if finds:
                for name in finds.group(3).split():
                    by_name[(finds.group(1), name)] = finds.group(2)
                continue
            match = re.fullmatch(r"([\w-]+):\s*([^|]*)\|\s*(.*)", line)
            if not match:
                sys.exit(f"{path}:{number}: expected '<part>: <folders> | <parts>'")
            part = match.group(1)
            folders[part] = match.group(2).split()
            uses[part] = match.group(3).split()
    for part, used in uses.items():
        for other in used:
            if other not in folders:
                sys.exit(f"{path}: {part} uses {other}, which is not a part")
    for (part, name), other in by_name.items():
        for named in (part, other):
            if named not in folders:
                sys.exit(f"{path}: {part} finds {name} of {other}, but {named} is not a part")
    return folders, uses, by_name


def reachable(uses):
    """The parts each part may use: itself and the closure of its edges."""
    closure = {}
    for part in uses:
        seen, stack = {part}, [part]
        while stack:
            for other in uses[stack.pop()]:
                if other not in seen:
                    seen.add(other)
                    stack.append(other)
        closure[part] = seen
    return closure


def owner(path, folders):
    """The part whose folder is the longest prefix of `path`, or None."""
    best, best_length = None, -1
    for part, prefixes in folders.items():
        for prefix in prefixes:
            if (path == prefix or path.startswith(prefix + "/")) and len(prefix) > best_length:
                best, best_length = part, len(prefix)
    return best


def is_program(path):
    return any(f"/{name}/" in f"/{path}" for name in PROGRAM_FOLDERS)


def source_files(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith((".h", ".cpp", ".c")):
                yield os.path.relpath(os.path.join(directory, name), root)


def library_files(root, folders):
    """(path, part, text) of every source file that belongs to a part."""
    for path in source_files(root):
        part = owner(path, folders)
        if part is not None:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                yield path, part, f.read()


def include_problems(path, part, text, folders, closure):
    allowed = set(closure[part])
    if is_program(path):
        allowed |= closure.get("platform_testing", set())
    problems = []
    for quoted, angled in INCLUDE.findall(text):
        included = quoted or angled
        target = owner(included, folders)
        if target is None:
            continue
        if target not in allowed:
            problems.append(f"{path}: includes \"{included}\": {part} may not use {target}")
        elif is_program(included) and not is_program(path):
            problems.append(f"{path}: includes \"{included}\": only tests use test fixtures")
    return problems


def lookup_problems(files, closure, by_name):
    """Class lookups by name that cross to a part not used, against the written edges."""
    registrars = {}
    for path, part, text in files:
        if not is_program(path):
            for name in REGISTRATION.findall(text):
                registrars.setdefault(name, part)
    problems, taken = [], set()
    for path, part, text in files:
        if is_program(path):
            continue
        for name in LOOKUP.findall(text):
            written = by_name.get((part, name))
            registrar = registrars.get(name)
            if written is not None:
                taken.add((part, name))
                if registrar is not None and registrar != written:
                    problems.append(f"{path}: finds {name}, registered by {registrar}, "
                                    f"but layers.txt says {written}")
            elif registrar is not None and registrar not in closure[part]:
                problems.append(f"{path}: finds {name} of {registrar} by name: "
                                f"write \"{part} finds {registrar}: {name}\" in layers.txt")
    for part, name in sorted(set(by_name) - taken):
        problems.append(f"layers.txt: {part} finds {name}, but no code of {part} looks it up")
    return problems


def check(root, layers):
    folders, uses, by_name = read_layers(layers)
    closure = reachable(uses)
    files = list(library_files(root, folders))
    problems = []
    for path, part, text in files:
        problems += include_problems(path, part, text, folders, closure)
    return problems + lookup_problems(files, closure, by_name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--layers", default=None)
    arguments = parser.parse_args()
    layers = arguments.layers or os.path.join(arguments.root, "cmake", "layers.txt")
    problems = check(arguments.root, layers)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against cmake/layers.txt", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
