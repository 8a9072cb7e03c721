#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program, then prints one table:
# for each path, its time as a ratio of its baseline measured in the same run, and its goal.
# Each ratio is the ratio of medians over repeated runs (nine, interleaved in random order so
# that the machine's changing load falls on both sides alike, unless other arguments are
# given; any arguments go to every benchmark program, e.g. --benchmark_filter=Emoji).
# The machine's other load moves the numbers: on a shared machine, repeat and compare. Each
# program's run time is printed after it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${KERNWELL_JOBS:-3}"
cmake --preset release > /dev/null
cmake --build --preset release -j"$jobs"

args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  args=(--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true)
fi
# Everything a run makes goes under one scratch folder, removed at the end: the table, and each
# program's working and temporary folders (a benchmark's fixtures live as long as its program and
# are never cleaned up by it).
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
table="$scratch/table"
mapfile -t programs < <(find build/release -type f -perm -u+x -name '*Benchmark' | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in build/release" >&2
  exit 1
fi
status=0
for program in "${programs[@]}"; do
  echo "== $(basename "$program")"
  started=$SECONDS
  # Each program finds its own fixtures; it runs from a scratch folder so that nothing
  # depends on the working folder.
  folder="$scratch/$(basename "$program")"
  mkdir -p "$folder/tmp"
  if ! (cd "$folder" && TMPDIR="$folder/tmp" KERNWELL_BENCH_TABLE="$table" \
    "$OLDPWD/$program" "${args[@]}"); then
    echo "$(basename "$program") failed" >&2
    status=1
  fi
  echo "== $(basename "$program"): $((SECONDS - started)) s"
done

echo
printf '%-80s %8s %8s  %s\n' "path / baseline" "ratio" "goal" ""
while IFS=$'\t' read -r label ratio goal; do
  # A row without a goal is printed for reference only, and says so in its label.
  verdict="no goal"
  if [ -n "$goal" ]; then
    verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "ok" : "over" }')
  elif [[ "$label" == *"(reference)" ]]; then
    verdict="reference"
  fi
  printf '%-80s %7sx %7s  %s\n' "$label" "$ratio" "${goal:+${goal}x}" "$verdict"
done < "$table"
exit $status
