#!/usr/bin/env python3
"""The layer check passes on the tree and fails on planted includes that break the layers."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(REPOSITORY, "scripts", "check-layers.py")
LAYERS = os.path.join(REPOSITORY, "cmake", "layers.txt")


def run_check(root):
    return subprocess.run([sys.executable, CHECK, "--root", root, "--layers", LAYERS],
                          capture_output=True, text=True)


class PlantedTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kernwell-layers-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def plant(self, path, *includes):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            for included in includes:
                f.write(f'#include "{included}"\n')

    def assert_refused(self, *expected):
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1, result.stderr)
        for text in expected:
            self.assertIn(text, result.stderr)

    def test_downward_includes_pass(self):
        self.plant("analytics/GAI.cpp", "analytics/GAI.h", "platform/net/URLConnection.h",
                   "platform/foundation/Value.h", "<vector>")
        self.plant("app/tests/StartUpTests.cpp", "fontengine/tests/FontEngineTest.h",
                   "platform/testing/DeviceRootTest.h")
        self.assertEqual(run_check(self.root).returncode, 0)

    def test_upward_include_is_refused(self):
        self.plant("analytics/GAI.cpp", "app/KernwellAppDelegate.h")
        self.assert_refused('analytics/GAI.cpp: includes "app/KernwellAppDelegate.h"',
                            "analytics may not use app")

    def test_a_lower_platform_layer_may_not_use_a_higher_one(self):
        self.plant("platform/foundation/Log.cpp", "platform/uikit/UIView.h")
        self.assert_refused("platform_core may not use platform_uikit")

    def test_subsystems_side_by_side_may_not_include_each_other(self):
        self.plant("analytics/GAI.cpp", "crashreporter/CLSCrashFile.h")
        self.plant("crashreporter/CLSCrashFile.cpp", "analytics/GAI.h")
        self.assert_refused("analytics may not use crashreporter", "crashreporter may not use analytics")

    def test_crash_capture_may_not_reach_up_into_the_reporter(self):
        self.plant("crashreporter/capture/CLSSignal.cpp", "crashreporter/CLSCrashFile.h")
        self.assert_refused("crashreporter_capture may not use crashreporter")

    def test_crash_time_code_may_not_use_start_up_code_or_allocating_platform_parts(self):
        self.plant("crashreporter/capture/CLSCrashRecord.cpp",
                   "crashreporter/setup/CLSContextSetup.h")
        self.plant("crashreporter/capture/CLSHostInfo.cpp", "platform/device/DeviceProfile.h")
        self.plant("crashreporter/capture/CLSThreadList.cpp", "platform/uikit/UIApplication.h")
        self.assert_refused("crashreporter_capture may not use crashreporter_setup",
                            "crashreporter_capture may not use platform_device",
                            "crashreporter_capture may not use platform_uikit")

    def test_start_up_code_may_use_crash_time_code_but_not_the_reporter(self):
        self.plant("crashreporter/setup/CLSContextSetup.cpp", "crashreporter/capture/CLSContext.h",
                   "platform/fonts/UIFont.h", "platform/mach/Mach.h")
        self.assertEqual(run_check(self.root).returncode, 0)
        self.plant("crashreporter/setup/CLSUserDataSetup.cpp", "crashreporter/CLSCrashFile.h")
        self.assert_refused("crashreporter_setup may not use crashreporter")

    def test_library_code_may_not_use_test_fixtures(self):
        self.plant("app/KernwellAppDelegate.cpp", "fontengine/tests/FontEngineTest.h")
        self.plant("analytics/GAI.cpp", "platform/testing/DeviceRootTest.h")
        self.assert_refused("only tests use test fixtures", "analytics may not use platform_testing")


class RepositoryTree(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        result = run_check(REPOSITORY)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
