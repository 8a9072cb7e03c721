#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from what the repository's
# .clang-format makes of it. `scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format run for the whole tree; each complaint starts with "<file>:<line>:".
complaints=$(clang-format --dry-run "${files[@]}" 2>&1 | grep -E '^[^ :]+:[0-9]+:[0-9]+: (warning|error):' || true)
if [ -n "$complaints" ]; then
  echo "These files are not formatted (run scripts/check-format.sh --fix):" >&2
  cut -d: -f1 <<<"$complaints" | sort -u | sed 's/^/  /' >&2
  exit 1
fi
