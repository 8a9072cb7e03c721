#!/usr/bin/env bash
# Installs what is missing, checks the layers and the format, builds the test configuration (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets) and runs every test, fuzz
# targets briefly included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Layers and format first: an include that breaks the layers, or a file clang-format would
# change, fails here, before a long build.
python3 scripts/check-layers.py
bash scripts/check-format.sh
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
# Web views draw on an X display; without one the tests get a virtual display of their own.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a ctest --preset test -j "$jobs" "$@"
fi
ctest --preset test -j "$jobs" "$@"
