#!/usr/bin/env python3
"""The README's layout table names every part of cmake/layers.txt, and every test it names
(`ctest -R NAME`) is a test suite of the tree. It names no test of suites joined by "+": which
suites share a test depends on how many cases each build counts."""
import glob
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))


def read(path):
    with open(os.path.join(REPOSITORY, path), encoding="utf-8") as f:
        return f.read()


def layer_parts():
    """The parts cmake/layers.txt declares ("<part>: <folders> | <uses>")."""
    parts = []
    for line in read("cmake/layers.txt").splitlines():
        line = line.split("#", 1)[0]
        match = re.match(r"^(\w+):", line)
        if match:
            parts.append(match.group(1))
    return parts


def readme_table_parts(readme):
    """The first word of each row of the README's table of libraries."""
    lines = readme.splitlines()
    start = next(i for i, line in enumerate(lines) if line.split()[:3] == ["library", "folders", "may"])
    parts = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        if not line.startswith("    ") or line.startswith("     "):
            continue  # a row's continuation
        parts.append(line.split()[0])
    return parts


def suites():
    """The test suites of the tree's test programs, as ctest names them."""
    names = set()
    for path in glob.glob(os.path.join(REPOSITORY, "**", "tests", "**", "*.cpp"), recursive=True):
        if os.sep + "build" + os.sep in path:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        names.update(re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,", text))
    return names


def cited_tests(readme):
    """The test names the README cites after "ctest -R"."""
    return re.findall(r"`ctest (?:-N )?-R (\w+)`", readme)


def joined_names(readme):
    """Names of suites joined by "+" that the README cites."""
    return re.findall(r"`(\w+(?:\+\w+)+)`", readme)


class Readme(unittest.TestCase):
    def setUp(self):
        self.readme = read("README.md")

    def test_the_layout_table_names_every_part(self):
        table = readme_table_parts(self.readme)
        self.assertEqual(sorted(set(layer_parts()) - set(table)), [])
        self.assertEqual(sorted(set(table) - set(layer_parts())), [])

    def test_every_test_it_names_exists(self):
        known = suites()
        cited = cited_tests(self.readme)
        self.assertTrue(cited, "the README names no test")
        self.assertEqual([name for name in cited if name not in known], [])
        self.assertEqual(joined_names(self.readme), [])

    def test_planted_names_are_found(self):
        planted = "`ctest -R NoSuchTest`, `ctest -N -R RunLoopTest` and `ATest+BTest`"
        self.assertEqual(cited_tests(planted), ["NoSuchTest", "RunLoopTest"])
        self.assertEqual(joined_names(planted), ["ATest+BTest"])
        self.assertNotIn("NoSuchTest", suites())
        self.assertIn("RunLoopTest", suites())


if __name__ == "__main__":
    unittest.main()
