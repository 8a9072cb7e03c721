#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts Kernwell on its
# default device root (created on first use). Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "run: building kernwell (the first build takes a few minutes)" >&2
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target kernwell; } \
    >build/run-build.log 2>&1; then
  cat build/run-build.log >&2
  echo "run: the build failed (log above, also in build/run-build.log)" >&2
  exit 1
fi
bash scripts/seed-device-root.sh "$@"
# Web views draw on an X display; without one the program gets a virtual display of its own.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a build/release/app/kernwell "$@"
fi
exec build/release/app/kernwell "$@"
