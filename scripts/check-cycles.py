#!/usr/bin/env python3
"""Fails when the project's own includes form a cycle inside one library outside the allow-list.

A header and its source file ("GAI.h", "GAI.cpp") are one unit. A unit uses another of the same
library when one of its files includes one of the other's, in quotes or angle brackets, by a path
from the top of the tree (as scripts/check-layers.py reads them) or from the including file's own
folder. Units that reach each other through such uses form a cycle: a strongly connected component
of more than one unit. The libraries and their folders are those of cmake/layers.txt; tests,
benchmarks, fuzz targets and test fixtures are left out.

A cycle passes only when the allow-list names exactly its units, by base name ("GADSlot
GADBannerView" on one line), so that moving a file to another folder keeps its entry. An entry that
no longer matches a cycle fails as well, so the list only ever names cycles that exist.

usage: check-cycles.py [--root DIR] [--layers FILE] [--allowed FILE] [--report]
"""
import argparse
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The layer check is loaded from its file: its compiled form is not to land in the tree.
sys.dont_write_bytecode = True


def load_layer_check():
    """check-layers.py, whose name is not an importable module name."""
    spec = importlib.util.spec_from_file_location("check_layers", os.path.join(HERE, "check-layers.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


layers = load_layer_check()


def unit_of(path):
    return os.path.splitext(path)[0]


def read_allowed(path):
    """The allowed cycles: one frozenset of unit base names per line ('#' starts a comment)."""
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            names = line.split("#", 1)[0].split()
            if len(names) == 1:
                sys.exit(f"{path}:{number}: a cycle names at least two units")
            if names:
                allowed.append((number, frozenset(names)))
    return allowed


def include_graph(root, folders):
    """({library: {unit: set of units it uses}}, {unit: [its files]}) over library code."""
    files = [(path, part, text) for path, part, text in layers.library_files(root, folders)
             if not layers.is_program(path)]
    known = {path for path, _, _ in files}
    graphs, unit_files = {}, {}
    for path, part, _ in files:
        graphs.setdefault(part, {}).setdefault(unit_of(path), set())
        unit_files.setdefault(unit_of(path), []).append(path)
    for path, part, text in files:
        for quoted, angled in layers.INCLUDE.findall(text):
            included = resolve(quoted or angled, path, known)
            if included is None or layers.owner(included, folders) != part:
                continue
            if unit_of(included) != unit_of(path):
                graphs[part][unit_of(path)].add(unit_of(included))
    return graphs, unit_files


def resolve(included, including, known):
    """The tree path an include names: from the top of the tree, else beside the including file."""
    if included in known:
        return included
    beside = os.path.normpath(os.path.join(os.path.dirname(including), included))
    return beside if beside in known else None


def strongly_connected(graph):
    """Tarjan's components of `graph` ({node: successors}), iteratively, in a stable order."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def cycles(graphs):
    """[(library, [units])] of every component of more than one unit."""
    return [(part, component) for part in sorted(graphs)
            for component in strongly_connected(graphs[part]) if len(component) > 1]


def base_names(component):
    return frozenset(os.path.basename(unit) for unit in component)


def describe(part, component, graph, unit_files):
    lines = [f"check-cycles: {part}: a cycle of {len(component)} units not on the allow-list:"]
    members = set(component)
    for unit in component:
        uses = sorted(os.path.basename(other) for other in graph[unit] & members)
        files = " ".join(sorted(unit_files[unit]))
        lines.append(f"  {files}  uses {' '.join(uses)}")
    return "\n".join(lines)


def check(root, layers_file, allowed_file):
    folders, _, _ = layers.read_layers(layers_file)
    graphs, unit_files = include_graph(root, folders)
    allowed = read_allowed(allowed_file)
    found = cycles(graphs)
    problems, matched = [], set()
    for part, component in found:
        names = base_names(component)
        entries = [number for number, entry in allowed if entry == names]
        if entries:
            matched.update(entries)
        else:
            problems.append(describe(part, component, graphs[part], unit_files))
    for number, entry in allowed:
        if number not in matched:
            problems.append(f"{allowed_file}:{number}: {' '.join(sorted(entry))} is no longer a "
                            f"cycle: remove the entry, or name the cycle's units as they are now")
    return problems, graphs, found


def report(graphs, found):
    """Per library: the units in cycles and all units."""
    in_cycles = {}
    for part, component in found:
        in_cycles[part] = in_cycles.get(part, 0) + len(component)
    for part in sorted(graphs):
        print(f"{part:24} {in_cycles.get(part, 0):4} of {len(graphs[part]):4} units in cycles")
    total = sum(len(graph) for graph in graphs.values())
    print(f"{'all':24} {sum(in_cycles.values()):4} of {total:4} units in cycles")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(HERE))
    parser.add_argument("--layers", default=None)
    parser.add_argument("--allowed", default=None)
    parser.add_argument("--report", action="store_true", help="print the units in cycles per library")
    arguments = parser.parse_args()
    layers_file = arguments.layers or os.path.join(arguments.root, "cmake", "layers.txt")
    allowed_file = arguments.allowed or os.path.join(arguments.root, "scripts", "include-cycles.txt")
    problems, graphs, found = check(arguments.root, layers_file, allowed_file)
    if arguments.report:
        report(graphs, found)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-cycles: {len(problems)} problem(s) with include cycles", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
