#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS_DIR WORK_DIR
# Runs a libFuzzer target for a few seconds over its seed corpus. KERNWELL_FUZZ_SECONDS overrides the time.
# The target gets a temporary folder of its own, which must be empty when it ends: a fuzzer that
# leaves folders behind fills the machine's temporary folder a little more on every run. The
# folder is in memory (/dev/shm) when the machine has one: targets that make files for every
# input run several times as many inputs there as on a disk that other programs keep busy.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3
rm -rf "$work"; mkdir -p "$work/corpus"
memory=/dev/shm
[ -d "$memory" ] && [ -w "$memory" ] || memory=$work
tmp=$(mktemp -d "$memory/kernwell-fuzz-tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
seeds=()
[ -d "$corpus" ] && seeds+=("$corpus")
status=0
TMPDIR="$tmp" "$fuzzer" -max_total_time="${KERNWELL_FUZZ_SECONDS:-5}" -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" ||
  status=$?
[ "$status" -eq 0 ] || exit "$status"
left=$(find "$tmp" -mindepth 1 -maxdepth 1)
if [ -n "$left" ]; then
  echo "$(basename "$fuzzer") left these in its temporary folder:" >&2
  echo "$left" >&2
  exit 1
fi
