#!/usr/bin/env python3
"""Fails when the kept test times name a test that the build has not.

scripts/test-costs.txt is ctest's record of a whole run of the test configuration ("<test>
<runs> <seconds>" lines, then "---" and the tests that failed). ctest copies the lines of tests
it does not know into every record it writes, so a suite renamed, or suites that a program now
packs into its tests otherwise, would stay there for good. Each name must be a test of the
build (as `ctest -N` lists them); the check names the others, whose lines are to go.

A program that is not built has no tests listed yet, only a stand-in ("<program>_NOT_BUILT"):
the check then cannot tell, and says so.

usage: check-test-costs.py --build DIR [--costs FILE]
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_BUILT = "_NOT_BUILT"


def kept_names(costs):
    """The test names of a kept record: those with times, then those that failed."""
    names = []
    with open(costs, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words and words[0] != "---":
                names.append(words[0])
    return names


def build_tests(build):
    """The names of the build's tests, as ctest lists them."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True)
    if listing.returncode != 0:
        raise RuntimeError(f"ctest cannot list the tests of {build}: {listing.stderr.strip()}")
    return [test["name"] for test in json.loads(listing.stdout).get("tests", [])]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--costs", default=os.path.join(HERE, "test-costs.txt"))
    args = parser.parse_args(argv[1:])
    try:
        tests = build_tests(args.build)
        kept = kept_names(args.costs)
    except (OSError, RuntimeError, ValueError) as error:
        print(f"check-test-costs: {error}", file=sys.stderr)
        return 2
    unbuilt = sorted(name.removesuffix(NOT_BUILT) for name in tests if name.endswith(NOT_BUILT))
    if unbuilt:
        print(f"check-test-costs: cannot tell which kept names are stale: {', '.join(unbuilt)} "
              f"not built (the test_programs target builds every test program)", file=sys.stderr)
        return 2
    known = set(tests)
    stale = [name for name in kept if name not in known]
    if stale:
        print(f"check-test-costs: {args.costs} keeps times of tests that {args.build} has not; "
              f"remove their lines:", file=sys.stderr)
        for name in stale:
            print(f"  {name}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
