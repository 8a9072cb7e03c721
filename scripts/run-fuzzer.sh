#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS_DIR WORK_DIR
# Runs a libFuzzer target for a few seconds over its seed corpus. KERNWELL_FUZZ_SECONDS overrides the time.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3
rm -rf "$work"; mkdir -p "$work"
seeds=()
[ -d "$corpus" ] && seeds+=("$corpus")
exec "$fuzzer" -max_total_time="${KERNWELL_FUZZ_SECONDS:-5}" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work" "${seeds[@]}"
