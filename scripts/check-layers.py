#!/usr/bin/env python3
"""Fails when a source file includes a part of Kernwell that its own part may not use.

The parts, their folders and the edges between them are in cmake/layers.txt. Every .h, .cpp
and .c file of the tree belongs to the part whose folder is the longest prefix of its path; an
include of "<folder>/..." in double quotes names the part that owns that folder. A file may
include its own part and every part reachable from it; a file under a tests/, benchmarks/ or
fuzz/ folder may also include the test harness and the test fixtures of the parts below it.

usage: check-layers.py [--root DIR] [--layers FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PROGRAM_FOLDERS = ("tests", "benchmarks", "fuzz", "testing")
SKIPPED_FOLDERS = {"build", ".git", ".ci"}


def read_layers(path):
    """Returns ({part: [folders]}, {part: [parts it uses directly]})."""
    folders, uses = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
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
    return folders, uses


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


def check(root, layers):
    folders, uses = read_layers(layers)
    closure = reachable(uses)
    problems = []
    for path in source_files(root):
        part = owner(path, folders)
        if part is None:
            continue
        allowed = set(closure[part])
        if is_program(path):
            allowed |= closure.get("platform_testing", set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = owner(included, folders)
            if target is None:
                continue
            if target not in allowed:
                problems.append(f"{path}: includes \"{included}\": {part} may not use {target}")
            elif is_program(included) and not is_program(path):
                problems.append(f"{path}: includes \"{included}\": only tests use test fixtures")
    return problems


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
