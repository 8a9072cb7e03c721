#!/usr/bin/env bash
# Installs what is missing, checks the layers and the format, checks that the plain
# configuration (gcc, no sanitizer) builds the crash helpers without a warning, builds the test
# configuration (clang, AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets) and runs
# every test, then every fuzz target briefly. Ends with a table of where the time went.
# Extra arguments go to both ctest runs (`-R Value`, `-L fuzz`).
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
# timed NAME COMMAND...: runs the command and notes its wall time under NAME.
timed() {
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  "$@" || status=$?
  phases+=("$name $start $EPOCHREALTIME")
  return "$status"
}

print_times() {
  echo
  echo "Where the time went:"
  printf '%s\n' "${phases[@]}" | awk '
    { seconds = $3 - $2; total += seconds; printf "  %-10s %8.1f s\n", $1, seconds }
    END { printf "  %-10s %8.1f s\n", "total", total }'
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
timed plain cmake --build build/plain -j "$jobs" --target crash_helpers
timed build cmake --build --preset test -j "$jobs"
status=0
timed tests with_display ctest --preset test -j "$jobs" -LE fuzz "$@" || status=$?
timed fuzz with_display ctest --preset test -j "$jobs" -L fuzz "$@" || status=$?
exit "$status"
