#!/usr/bin/env bash
# fuzz.sh [--seconds N] [--jobs N] [NAME_REGEX]
# Fuzzes every libFuzzer target of the test configuration (or those whose name matches
# NAME_REGEX) for N seconds each (default 300), N at once (default half the cores, at most 4),
# then prints one line per target: its executions, the size of its corpus and what it found.
#
# What a run finds is kept under build/test/fuzz/<target>/: "corpus/" (the inputs that reached
# new code, read again by the next run, so runs build on each other), the crash, leak,
# time-out or out-of-memory input that stopped the target, and "log" (libFuzzer's output).
# An input that found a fault belongs, once mended, in the target's seed corpus in the source
# tree (<folder>/fuzz/corpus/<target>/), which ctest replays.
# Exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

# fuzz.sh --one SECONDS OUT NAME PROGRAM SEEDS: one target for the run's time. New inputs go
# to its own corpus folder (the first one libFuzzer is given); the seeds are only read.
if [ "${1:-}" = --one ]; then
  seconds=$2 dir=$3/$4 program=$5 seeds=$6
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*
  folders=("$dir/corpus")
  [ -d "$seeds" ] && folders+=("$seeds")
  # The target's temporary files go to memory when there is some, as under ctest.
  memory=/dev/shm
  [ -d "$memory" ] && [ -w "$memory" ] || memory=$dir
  tmp=$(mktemp -d "$memory/kernwell-fuzz-tmp.XXXXXX")
  TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" "${folders[@]}" \
    >"$dir/log" 2>&1 || true
  rm -rf "$tmp"
  echo "fuzz.sh: $4 done" >&2
  exit 0
fi

seconds=300
jobs=$(($(nproc) / 2))
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -lt 1 ] && jobs=1
filter=.
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) filter=$1; shift ;;
  esac
done

build=build/test
cmake --preset test >/dev/null
# The targets and their seed corpora, as ctest knows them: "<name> <program> <seed corpus>".
mapfile -t targets < <(ctest --test-dir "$build" --show-only=json-v1 -L fuzz | python3 -c '
import json, re, sys
for test in json.load(sys.stdin)["tests"]:
    name = test["name"].removeprefix("fuzz.")
    program, corpus = test["command"][-3], test["command"][-2]
    if re.search(sys.argv[1], name):
        print(name, program, corpus)
' "$filter")
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz target matches '$filter'" >&2
  exit 2
fi
names=()
for line in "${targets[@]}"; do names+=("${line%% *}"); done
cmake --build --preset test -j "$(nproc)" --target "${names[@]}"

out=$build/fuzz
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, $jobs at once" >&2
# Web targets draw on an X display; without one the run gets a virtual display of its own.
runner=()
[ -z "${DISPLAY:-}" ] && runner=(xvfb-run -a)
printf '%s\n' "${targets[@]}" |
  "${runner[@]}" xargs -P "$jobs" -L 1 bash scripts/fuzz.sh --one "$seconds" "$out" || true

# The summary: executions from libFuzzer's final statistics, and the inputs that stopped a
# target.
found=0
printf '%-48s %12s %8s  %s\n' target executions corpus found
for name in "${names[@]}"; do
  dir=$out/$name
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  size=$(find "$dir/corpus" -type f | wc -l)
  artifacts=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | sort | tr '\n' ' ')
  result=nothing
  if [ -n "$artifacts" ]; then
    result=$artifacts
    found=1
  elif [ -z "$runs" ]; then
    result="did not finish: see $dir/log"
    found=1
  fi
  printf '%-48s %12s %8s  %s\n' "$name" "${runs:-?}" "$size" "$result"
done
exit "$found"
