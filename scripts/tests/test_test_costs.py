#!/usr/bin/env python3
"""The check of the kept test times passes when every kept name is a test of the build, names
each one that is not (a suite gone, suites packed otherwise, a failed test of the past), and
cannot tell while a test program is not built. Given the build folder of the test configuration
(KERNWELL_TEST_BUILD_DIR, which ctest sets there), it checks scripts/test-costs.txt too."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(REPOSITORY, "scripts", "check-test-costs.py")


def run_check(build, costs=None):
    return subprocess.run([sys.executable, CHECK, "--build", build,
                           *(["--costs", costs] if costs else [])],
                          capture_output=True, text=True)


class PlantedBuild(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="kernwell-costs-")
        self.costs = os.path.join(self.build, "test-costs.txt")

    def tearDown(self):
        shutil.rmtree(self.build)

    def plant(self, tests, costs):
        with open(os.path.join(self.build, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
            for name in tests:
                f.write(f"add_test([==[{name}]==] /bin/true)\n")
        with open(self.costs, "w", encoding="utf-8") as f:
            f.write(costs)

    def test_names_that_are_tests_pass(self):
        self.plant(["RunLoopTest", "PageTest+LinkTest", "Slices/Killed.Step/0", "fuzz.fuzz_url"],
                   "RunLoopTest 3 1.5\nPageTest+LinkTest 1 40.2\nfuzz.fuzz_url 1 7.1\n"
                   "---\nSlices/Killed.Step/0\n")
        result = run_check(self.build, self.costs)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_each_name_that_is_no_test_is_named(self):
        # A suite renamed, suites now packed otherwise, and a failed test that is gone.
        self.plant(["RunLoopTest", "PageTest+LinkTest+ColorTest"],
                   "RunLoopTest 3 1.5\nEventLoopTest 3 2.0\nPageTest+LinkTest 3 40.2\n"
                   "---\nGoneTest\n")
        result = run_check(self.build, self.costs)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("remove their lines", result.stderr)
        named = [line.strip() for line in result.stderr.splitlines()[1:]]
        self.assertEqual(named, ["EventLoopTest", "PageTest+LinkTest", "GoneTest"])

    def test_a_program_not_built_leaves_it_unable_to_tell(self):
        self.plant(["RunLoopTest", "kernwell_app_tests_NOT_BUILT"], "StaleTest 3 1.5\n")
        result = run_check(self.build, self.costs)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("kernwell_app_tests not built", result.stderr)
        self.assertNotIn("StaleTest", result.stderr)

    def test_a_missing_record_or_build_is_reported(self):
        self.plant(["RunLoopTest"], "RunLoopTest 3 1.5\n")
        for build, costs, expected in [
            (self.build, os.path.join(self.build, "absent.txt"), "absent.txt"),
            (os.path.join(self.build, "absent"), self.costs, "cannot list the tests"),
        ]:
            with self.subTest(build=build, costs=costs):
                result = run_check(build, costs)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(expected, result.stderr)


class TheTree(unittest.TestCase):
    def test_the_kept_times_name_only_tests_of_the_build(self):
        build = os.environ.get("KERNWELL_TEST_BUILD_DIR")
        if not build:
            self.skipTest("KERNWELL_TEST_BUILD_DIR names no build of the test configuration")
        result = run_check(build)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
