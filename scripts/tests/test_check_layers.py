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


def run_check(root, layers=LAYERS):
    return subprocess.run([sys.executable, CHECK, "--root", root, "--layers", layers],
                          capture_output=True, text=True)


def parts_only(layers):
    """The repository's parts and edges, without its lookups by name (a planted tree has none)."""
    with open(layers, encoding="utf-8") as f:
        return "".join(line for line in f if " finds " not in line.split("#", 1)[0])


class PlantedTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kernwell-layers-")
        self.layers = os.path.join(tempfile.mkdtemp(prefix="kernwell-layers-file-"), "layers.txt")
        self.write_layers()

    def tearDown(self):
        shutil.rmtree(self.root)
        shutil.rmtree(os.path.dirname(self.layers))

    def write_layers(self, *lookups):
        with open(self.layers, "w", encoding="utf-8") as f:
            f.write(parts_only(LAYERS) + "".join(line + "\n" for line in lookups))

    def plant(self, path, *includes, text=""):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            for included in includes:
                f.write(f'#include "{included}"\n')
            f.write(text)

    def check(self):
        return run_check(self.root, self.layers)

    def assert_refused(self, *expected):
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stderr)
        for text in expected:
            self.assertIn(text, result.stderr)

    def test_downward_includes_pass(self):
        self.plant("analytics/GAI.cpp", "analytics/GAI.h", "platform/net/URLConnection.h",
                   "platform/foundation/Value.h", "<vector>")
        self.plant("app/tests/StartUpTests.cpp", "fontengine/tests/FontEngineTest.h",
                   "platform/testing/DeviceRootTest.h")
        self.assertEqual(self.check().returncode, 0)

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
        self.assertEqual(self.check().returncode, 0)
        self.plant("crashreporter/setup/CLSUserDataSetup.cpp", "crashreporter/CLSCrashFile.h")
        self.assert_refused("crashreporter_setup may not use crashreporter")

    def test_library_code_may_not_use_test_fixtures(self):
        self.plant("app/KernwellAppDelegate.cpp", "fontengine/tests/FontEngineTest.h")
        self.plant("analytics/GAI.cpp", "platform/testing/DeviceRootTest.h")
        self.assert_refused("only tests use test fixtures", "analytics may not use platform_testing")


    def test_an_angle_bracket_include_of_a_project_folder_is_checked(self):
        self.plant("analytics/GAI.cpp", text="#include <vector>\n#include <net/if.h>\n"
                                             "#include <platform/net/URLConnection.h>\n")
        self.assertEqual(self.check().returncode, 0)
        self.plant("analytics/GAILog.cpp", text="#include <app/KernwellAppDelegate.h>\n")
        self.assert_refused('analytics/GAILog.cpp: includes "app/KernwellAppDelegate.h"',
                            "analytics may not use app")

    def test_a_class_found_by_name_across_parts_needs_its_written_edge(self):
        self.plant("tagmanager/TAGAccess.cpp", text='ClassDescription("TAGAccess");\n')
        self.plant("analytics/GAITracker.cpp", text='classNamed("TAGAccess");\n')
        self.plant("analytics/tests/GAITests.cpp", text='classNamed("TAGOther");\n')
        self.assert_refused('analytics/GAITracker.cpp: finds TAGAccess of tagmanager by name',
                            '"analytics finds tagmanager: TAGAccess"')
        self.write_layers("analytics finds tagmanager: TAGAccess")
        self.assertEqual(self.check().returncode, 0, self.check().stderr)

    def test_a_lookup_within_the_parts_used_needs_no_edge(self):
        self.plant("analytics/GAIInfo.cpp", text='ClassDescription("GAIInfo");\n')
        self.plant("tagmanager/TAGAccess.cpp", text='classNamed("GAIInfo");\n')
        self.assertEqual(self.check().returncode, 0)

    def test_a_written_edge_must_match_the_code(self):
        self.plant("analytics/GAIInfo.cpp", text='ClassDescription("GAIInfo");\n')
        self.plant("ads/core/GADRequest.cpp", text='classNamed("GAIInfo");\n')
        self.write_layers("ads_core finds tagmanager: GAIInfo", "app finds analytics: GAIGone")
        self.assert_refused("finds GAIInfo, registered by analytics, but layers.txt says tagmanager",
                            "layers.txt: app finds GAIGone, but no code of app looks it up")


class RepositoryTree(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        result = run_check(REPOSITORY)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
