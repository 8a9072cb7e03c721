#!/usr/bin/env bash
# Installs what is missing, checks the layers and the format, checks that the plain
# configuration (gcc, no sanitizer) builds the crash helpers without a warning, builds the test
# configuration (clang, AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets) and runs
# every test, with every fuzz target briefly beside them. Ends with a table of where the time went.
# Extra arguments go to both ctest runs (`-R Value`, `-L fuzz`).
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree holds sources only: no Python run by the checks and the tests writes compiled files.
export PYTHONDONTWRITEBYTECODE=1

phases=()
# timed NAME COMMAND...: runs the command and notes its wall time under NAME.
timed() {
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  "$@" || status=$?
  phases+=("$name $start $EPOCHREALTIME")
  return "$status"
}

# beside NAME COMMAND...: starts the command in the background, its output kept aside, so that it
# uses the processors the phases meanwhile leave idle; collect NAME waits for it, prints its
# output and notes its wall time, marked as run beside the others.
declare -A beside_pid beside_files
beside() {
  local name=$1 files
  shift
  files=$(mktemp -d)
  beside_files[$name]=$files
  (
    echo "$EPOCHREALTIME" >"$files/start"
    status=0
    "$@" >"$files/output" 2>&1 || status=$?
    echo "$EPOCHREALTIME" >"$files/end"
    exit "$status"
  ) &
  beside_pid[$name]=$!
}
collect() {
  local name=$1 files=${beside_files[$1]} status=0
  wait "${beside_pid[$name]}" || status=$?
  cat "$files/output"
  phases+=("$name $(cat "$files/start") $(cat "$files/end") (beside)")
  rm -rf "$files"
  return "$status"
}

print_times() {
  echo
  echo "Where the time went:"
  printf '%s\n' "${phases[@]}" | awk '
    NR == 1 || $2 < first { first = $2 }
    NR == 1 || $3 > last { last = $3 }
    { printf "  %-10s %8.1f s %s\n", $1, $3 - $2, $4 }
    END { printf "  %-10s %8.1f s\n", "total", last - first }'
}
trap print_times EXIT

# Web views draw on an X display; without one the tests get a virtual display of their own.
with_display() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a "$@"
  else
    "$@"
  fi
}

timed install bash scripts/install-deps.sh
# Layers, include cycles and format first: an include that breaks the layers or closes a new
# cycle, or a file clang-format would change, fails here, before a long build.
timed checks bash -c 'python3 scripts/check-layers.py && python3 scripts/check-cycles.py &&
  bash scripts/check-format.sh'
jobs=$(nproc)
configure() {
  cmake --preset test >/dev/null &&
    # The plain configuration: gcc, tests on, no sanitizer; every warning is an error there.
    CC=gcc CXX=g++ cmake -S . -B build/plain -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      >/dev/null
}
timed configure configure
# The plain build is small and serial at its end, and the tests wait on web pages much of the
# time: each runs beside the phase that leaves processors idle.
beside plain cmake --build build/plain -j "$jobs" --target crash_helpers
status=0
timed build cmake --build --preset test -j "$jobs" --target test_programs || status=$?
collect plain || status=$?
[ "$status" -eq 0 ] || exit "$status"
# ctest starts the longest tests first by their times in earlier runs; a fresh build has none and
# would start them in the order they are listed, leaving long ones for the end. It starts from the
# times of a whole run kept with the sources (the web-view tests take theirs from there already).
costs=build/test/Testing/Temporary/CTestCostData.txt
[ -f "$costs" ] || { mkdir -p "$(dirname "$costs")" && cp scripts/test-costs.txt "$costs"; }
# The fuzz targets are built and run only on processors the tests leave idle: at a lower
# priority, they do not slow the web-view tests, the phase's longest chain.
fuzz_targets() {
  nice -n 10 cmake --build --preset test -j "$jobs" &&
    nice -n 10 ctest --preset test -j 3 -L fuzz "$@"
}
beside fuzz fuzz_targets "$@"
timed tests with_display ctest --preset test -j "$jobs" -LE fuzz "$@" || status=$?
collect fuzz || status=$?
exit "$status"
