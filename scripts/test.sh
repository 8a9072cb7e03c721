#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzz targets) and runs every test, fuzz targets briefly included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs" "$@"
