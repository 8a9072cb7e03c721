#!/usr/bin/env python3
"""The README's layout table names every part of cmake/layers.txt, and every test it names
(`ctest -R NAME`) is a test suite of the tree. It names no test of suites joined by "+": which
suites share a test depends on how many cases each build counts. Every path of the source tree
it cites (platform/foundation/Singleton.h, `.ci/run`) is there."""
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


def source_folders():
    """The folders at the top of the source tree; build folders are not part of it."""
    return {name for name in os.listdir(REPOSITORY)
            if os.path.isdir(os.path.join(REPOSITORY, name)) and name != ".git"
            and not name.startswith("build")}


def cited_paths(readme, folders):
    """The paths the README cites that start in a folder of `folders`: a folder and a name at
    least ("tools/seed-device-root.py", "app/Resources", "ads/core/"), not a device path
    ("/System/Library/Fonts") nor one of the build ("build/test/...")."""
    paths = []
    for match in re.finditer(r"(?<![\w./<>$~-])(\.?\w[\w-]*)((?:/[\w.@+-]+)+/?)", readme):
        if match.group(1) in folders:
            paths.append((match.group(1) + match.group(2)).rstrip("."))
    return paths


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

    def test_every_source_path_it_cites_exists(self):
        cited = cited_paths(self.readme, source_folders())
        self.assertIn("tools/seed-device-root.py", cited)
        self.assertEqual([path for path in cited
                          if not os.path.exists(os.path.join(REPOSITORY, path))], [])

    def test_planted_paths_are_found(self):
        planted = ("(platform/web/engine/Gone.cpp, tsan builds only), `tools/`, `.ci/run`, "
                   "platform/testing/HiddenCase.h. `/System/Library/Fonts/Cache/`, "
                   "`build/test/app/kernwell`, `$XDG_DATA_HOME/kernwell/device`, "
                   "`~/.local/share/kernwell`, `<folder>/fuzz/corpus/<target>/`, "
                   "https://127.0.0.1:PORT and `ctest -R Value`")
        self.assertEqual(cited_paths(planted, {"platform", "tools", ".ci"}),
                         ["platform/web/engine/Gone.cpp", ".ci/run",
                          "platform/testing/HiddenCase.h"])
        self.assertNotIn("build", source_folders())
        self.assertIn("platform", source_folders())

    def test_planted_names_are_found(self):
        planted = "`ctest -R NoSuchTest`, `ctest -N -R RunLoopTest` and `ATest+BTest`"
        self.assertEqual(cited_tests(planted), ["NoSuchTest", "RunLoopTest"])
        self.assertEqual(joined_names(planted), ["ATest+BTest"])
        self.assertNotIn("NoSuchTest", suites())
        self.assertIn("RunLoopTest", suites())


if __name__ == "__main__":
    unittest.main()
