#!/usr/bin/env python3
"""The cycle check passes on the tree, and on planted trees fails on cycles the allow-list lacks."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(REPOSITORY, "scripts", "check-cycles.py")
LAYERS = os.path.join(REPOSITORY, "cmake", "layers.txt")


def run_check(root, allowed=None):
    command = [sys.executable, CHECK, "--root", root, "--layers", LAYERS]
    if allowed is not None:
        command += ["--allowed", allowed]
    return subprocess.run(command, capture_output=True, text=True)


class PlantedTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kernwell-cycles-")
        self.allowed = os.path.join(self.root, "allowed.txt")
        self.allow()

    def tearDown(self):
        shutil.rmtree(self.root)

    def allow(self, *lines):
        with open(self.allowed, "w", encoding="utf-8") as f:
            f.write("# planted\n" + "".join(line + "\n" for line in lines))

    def plant(self, path, *includes):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("".join(f"#include {included}\n" for included in includes))

    def check(self):
        return run_check(self.root, self.allowed)

    def assert_passes(self):
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stderr)

    def assert_refused(self, *expected):
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stderr)
        for text in expected:
            self.assertIn(text, result.stderr)

    def plant_slot_and_banner(self, banner_folder="ads/core"):
        self.plant("ads/core/GADSlot.h", f'"{banner_folder}/GADBannerView.h"')
        self.plant("ads/core/GADSlot.cpp", '"ads/core/GADSlot.h"')
        self.plant(f"{banner_folder}/GADBannerView.h", "<vector>")
        self.plant(f"{banner_folder}/GADBannerView.cpp", f'"{banner_folder}/GADBannerView.h"',
                   '"ads/core/GADSlot.h"')

    def test_includes_without_a_cycle_pass(self):
        self.plant("analytics/GAI.h", '"analytics/GAILogger.h"', '"platform/net/URLConnection.h"')
        self.plant("analytics/GAI.cpp", '"analytics/GAI.h"', '"analytics/GAILog.h"')
        self.plant("analytics/GAILog.cpp", '"analytics/GAILog.h"', '"analytics/GAILogger.h"')
        self.plant("analytics/GAILog.h")
        self.plant("analytics/GAILogger.h")
        self.assert_passes()

    def test_a_new_cycle_fails_and_names_its_files(self):
        cases = [
            ("two units through their sources",
             [("analytics/GAILog.h", []), ("analytics/GAILog.cpp", ['"analytics/GAI.h"']),
              ("analytics/GAI.h", []), ("analytics/GAI.cpp", ['"analytics/GAILog.h"'])],
             ["analytics/GAI.cpp analytics/GAI.h  uses GAILog",
              "analytics/GAILog.cpp analytics/GAILog.h  uses GAI"]),
            ("three units through headers",
             [("app/A.h", ['"app/web/B.h"']), ("app/web/B.h", ['"app/C.h"']),
              ("app/C.h", ['"app/A.h"'])],
             ["app: a cycle of 3 units", "app/web/B.h  uses C"]),
            ("angle-bracket includes",
             [("platform/uikit/UIView.h", ["<platform/uikit/UIWindow.h>"]),
              ("platform/uikit/UIWindow.h", ["<platform/uikit/UIView.h>", "<vector>"])],
             ["platform_uikit: a cycle of 2 units", "platform/uikit/UIView.h  uses UIWindow"]),
            ("an include beside the including file",
             [("crashreporter/CLSWebClient.h", ['"CLSWebRequest.h"']),
              ("crashreporter/CLSWebRequest.h", ['"CLSWebClient.h"'])],
             ["crashreporter/CLSWebClient.h  uses CLSWebRequest"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for path, includes in files:
                    self.plant(path, *includes)
                self.assert_refused(*expected)

    def test_includes_across_libraries_and_from_tests_make_no_cycle(self):
        self.plant("analytics/GAI.h", '"platform/uikit/UIView.h"')
        self.plant("platform/uikit/UIView.h")
        self.plant("analytics/tests/GAITests.cpp", '"analytics/GAI.h"')
        self.plant("analytics/GAI.cpp", '"analytics/tests/GAITests.cpp"')
        self.assert_passes()

    def test_an_allowed_cycle_passes_wherever_its_files_move(self):
        self.allow("GADBannerView GADSlot  # the slot and its banner hold each other")
        for folder in ("ads/core", "ads/core/banner"):
            with self.subTest(folder):
                self.plant_slot_and_banner(folder)
                self.assert_passes()

    def test_a_cycle_that_grew_beyond_its_entry_fails(self):
        self.allow("GADBannerView GADSlot")
        self.plant_slot_and_banner()
        self.plant("ads/core/GADRequest.h", '"ads/core/GADSlot.h"')
        self.plant("ads/core/GADRequest.cpp", '"ads/core/GADRequest.h"')
        self.plant("ads/core/GADBannerView.h", '"ads/core/GADRequest.h"')
        self.assert_refused("ads_core: a cycle of 3 units")

    def test_a_stale_entry_fails(self):
        self.allow("GADBannerView GADSlot", "TAGContainer TAGRuntime  # broken up since")
        self.plant_slot_and_banner()
        self.plant("tagmanager/TAGContainer.h", '"tagmanager/TAGRuntime.h"')
        self.plant("tagmanager/TAGRuntime.h")
        self.assert_refused("allowed.txt:3: TAGContainer TAGRuntime is no longer a cycle")


class RepositoryTree(unittest.TestCase):
    def test_the_tree_has_no_cycle_outside_the_allow_list(self):
        result = run_check(REPOSITORY)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_check_writes_no_compiled_files_beside_itself(self):
        # A copy of the scripts, run as a developer runs them: no -B, nothing in the
        # environment that keeps Python from writing its compiled files.
        folder = tempfile.mkdtemp(prefix="kernwell-cycles-scripts-")
        try:
            for name in ("check-cycles.py", "check-layers.py"):
                shutil.copy(os.path.join(REPOSITORY, "scripts", name), folder)
            environment = {key: value for key, value in os.environ.items()
                           if key != "PYTHONDONTWRITEBYTECODE"}
            result = subprocess.run(
                [sys.executable, os.path.join(folder, "check-cycles.py"), "--root", REPOSITORY,
                 "--layers", LAYERS,
                 "--allowed", os.path.join(REPOSITORY, "scripts", "include-cycles.txt")],
                capture_output=True, text=True, env=environment)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["check-cycles.py", "check-layers.py"])
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
