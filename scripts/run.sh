#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts Kernwell on its
# default device root (created on first use). Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kernwell
bash scripts/seed-device-root.sh "$@"
exec build/release/app/kernwell "$@"
