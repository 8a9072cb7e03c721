#!/usr/bin/env python3
"""The ctest file written from a test program's listing: one test per suite, one per case of a
value-parameterised suite, none for disabled cases, whole suites packed into one test up to a
number of cases when asked, costs that start a program's tests first and its longest first when
asked, and a clear failure when the listing fails."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(REPOSITORY, "cmake", "KernwellSuiteTests.cmake")

LISTING = """\
RunLoopTest.
  WakesOnASource
  DISABLED_WaitsForever
  StopsFromAnotherThread
Slices/InstallerKilled.
  EveryStepLeavesTheFontsWhole/0  # GetParam() = 0
  EveryStepLeavesTheFontsWhole/1  # GetParam() = 1
ValueTest/0.  # TypeParam = int
  RoundTrips
ValueTest/1.  # TypeParam = double
  RoundTrips
PurchaseChild.
  DISABLED_BuysUntilKilled
DISABLED_SlowSuite.
  Runs
"""


class SuiteTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kernwell-suites-")
        self.program = os.path.join(self.folder, "program_tests")
        self.tests_file = os.path.join(self.folder, "program_suites.cmake")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def plant_program(self, listing, status=0):
        listing_file = os.path.join(self.folder, "listing.txt")
        with open(listing_file, "w", encoding="utf-8") as f:
            f.write(listing)
        with open(self.program, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\ncat '{listing_file}'\nexit {status}\n")
        os.chmod(self.program, os.stat(self.program).st_mode | stat.S_IXUSR)

    def discover(self, cases_per_process=None, extra=()):
        packing = [] if cases_per_process is None else [f"-DCASES_PER_PROCESS={cases_per_process}"]
        return subprocess.run(
            ["cmake", f"-DTEST_EXECUTABLE={self.program}", f"-DTEST_FILE={self.tests_file}",
             "-DDISCOVERY_TIMEOUT=30", "-DTEST_PROPERTIES_VARIABLE=program_properties", *packing,
             *extra, "-P", SCRIPT],
            capture_output=True, text=True)

    def costs(self):
        """The COST each set_tests_properties line of the written file gives, None for none."""
        costs = {}
        with open(self.tests_file, encoding="utf-8") as f:
            for line in f:
                if line.startswith("set_tests_properties("):
                    name = line.removeprefix("set_tests_properties([==[").split("]==]")[0]
                    words = line.rstrip(")\n").split()
                    costs[name] = int(words[-1]) if words[-2] == "COST" else None
        return costs

    def registered(self):
        """(test name, gtest filter) for each add_test line of the written file."""
        tests = []
        with open(self.tests_file, encoding="utf-8") as f:
            for line in f:
                if line.startswith("add_test("):
                    parts = line.split("]==] [==[")
                    name = parts[0].removeprefix("add_test([==[")
                    gtest_filter = parts[2].split("]==]")[0].removeprefix("--gtest_filter=")
                    tests.append((name, gtest_filter))
        return tests

    def test_suites_cases_of_parameterised_suites_and_disabled_ones(self):
        self.plant_program(LISTING)
        result = self.discover()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.registered(), [
            ("RunLoopTest", "RunLoopTest.*"),
            ("Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/0",
             "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/0"),
            ("Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/1",
             "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/1"),
            ("ValueTest/0.RoundTrips", "ValueTest/0.RoundTrips"),
            ("ValueTest/1.RoundTrips", "ValueTest/1.RoundTrips"),
        ])
        with open(self.tests_file, encoding="utf-8") as f:
            self.assertIn("PROPERTIES ${program_properties})", f.read())

    def test_packed_suites_share_a_process_up_to_the_bound(self):
        # Suites of 2, 1, 4 (one disabled), 1 and 3 cases, a parameterised one between them.
        self.plant_program(
            "PageTest.\n  Loads\n  Scrolls\n"
            "LinkTest.\n  Opens\n"
            "Slices/Killed.\n  Step/0  # GetParam() = 0\n"
            "PoolTest.\n  Reuses\n  DISABLED_Hangs\n  Grows\n  Shrinks\n  Drops\n"
            "ColorTest.\n  Mixes\n"
            "FrameTest.\n  Fits\n  Clips\n  Draws\n")
        for bound, expected in [
            (0, [("PageTest", "PageTest.*"), ("LinkTest", "LinkTest.*"), ("PoolTest", "PoolTest.*"),
                 ("ColorTest", "ColorTest.*"), ("FrameTest", "FrameTest.*")]),
            (3, [("PageTest+LinkTest", "PageTest.*:LinkTest.*"), ("PoolTest", "PoolTest.*"),
                 ("ColorTest", "ColorTest.*"), ("FrameTest", "FrameTest.*")]),
            (5, [("PageTest+LinkTest", "PageTest.*:LinkTest.*"),
                 ("PoolTest+ColorTest", "PoolTest.*:ColorTest.*"), ("FrameTest", "FrameTest.*")]),
            (100, [("PageTest+LinkTest+PoolTest+ColorTest+FrameTest",
                    "PageTest.*:LinkTest.*:PoolTest.*:ColorTest.*:FrameTest.*")]),
        ]:
            with self.subTest(bound=bound):
                result = self.discover(bound)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.registered(),
                                 expected + [("Slices/Killed.Step/0", "Slices/Killed.Step/0")])

    def test_a_first_cost_adds_each_tests_kept_seconds(self):
        self.plant_program(LISTING)
        kept = os.path.join(self.folder, "times.txt")
        with open(kept, "w", encoding="utf-8") as f:
            f.write("RunLoopTest 2 41.7\n"
                    "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/1 1 7.2\n"
                    "OtherTest 1 300\n---\nRunLoopTest\n")
        every = ["RunLoopTest", "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/0",
                 "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/1", "ValueTest/0.RoundTrips",
                 "ValueTest/1.RoundTrips"]
        for extra, expected in [
            ([], dict.fromkeys(every)),
            ([f"-DKEPT_TIMES={kept}"], dict.fromkeys(every)),
            (["-DFIRST_COST=100", f"-DKEPT_TIMES={kept}"],
             {**dict.fromkeys(every, 100), "RunLoopTest": 141,
              "Slices/InstallerKilled.EveryStepLeavesTheFontsWhole/1": 107}),
            (["-DFIRST_COST=100", f"-DKEPT_TIMES={self.folder}/absent.txt"],
             dict.fromkeys(every, 100)),
        ]:
            with self.subTest(extra=extra):
                result = self.discover(extra=extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.costs(), expected)

    def test_a_failing_listing_fails_and_leaves_no_stale_file(self):
        with open(self.tests_file, "w", encoding="utf-8") as f:
            f.write("add_test([==[Old]==] [==[x]==] [==[--gtest_filter=Old.*]==])\n")
        self.plant_program("ERROR: AddressSanitizer: something\n", status=1)
        result = self.discover()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Listing the tests of", result.stderr)
        self.assertIn("AddressSanitizer", result.stderr)
        self.assertFalse(os.path.exists(self.tests_file))


if __name__ == "__main__":
    unittest.main()
