#!/usr/bin/env bash
# Times --merge over the logs of four servers: the 1 GiB bench log (SIZE=bytes
# to change) dealt out line by line into four logs, so that their times
# interleave. Side by side, in rounds that alternate them: every domain with
# --merge, the same run reading the logs one after another, and GNU sort -m
# merging them by time stamp; their medians and best rounds. Then peak memory
# of the merging run. Data goes to bench/data/ (ignored by git).
#   bench/run_merge.sh [BUILD_DIR]
# RUNS=n sets the rounds (7 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
runs=${RUNS:-7}
. bench/bench-lib.sh
bench_build varnbrook-split
split="$build/cli/varnbrook-split"

log="$data/1und1.log"
bench_log "$log" "$size"
# Line by line to four servers: neighbouring records, nearly the same time,
# land on different servers. (The generator's clock starts again every
# 86 MB or so; the four logs start again together.)
servers=("$data/server-0.log" "$data/server-1.log" "$data/server-2.log" "$data/server-3.log")
if [ ! -s "${servers[3]}" ] || [ "$log" -nt "${servers[3]}" ]; then
  split -n r/4 -d -a 1 --additional-suffix=.log "$log" "$data/server-"
fi
cat "${servers[@]}" > /dev/null

# Outputs go to a folder of this run's own, so that runs side by side do not
# meet.
work=$(mktemp -d "$data/merge.XXXXXX")
trap 'rm -f "$timing" "$timing.cpu"; rm -rf "$work"' EXIT
# Every run starts without the outputs of the run before: replacing them
# would add their deletion (0.5 s of system time for 1 GiB) to its time.
clean_out="rm -rf '$work/out'"
clean_sort="rm -f '$work/sort-merged.log'"
# timed PREPARE COMMAND...: the best wall time, then the user and system
# seconds of that run.
timed() { local t; t=$(best_after "$runs" "$@"); echo "$t s  (user sys $(best_cpu))"; }

out="$work/out/{domain}.log"
echo "== four server logs, $(stat -c %s "${servers[@]}" | awk '{ s += $1 } END { print s }') bytes, every domain ($runs rounds, wall seconds)"
uptime
# The stamp is the fourth field, "[16/Dec/2026:13:55:36": year, month, day, time.
sort_merge() {
  LC_ALL=C sort -m -s -t ' ' -k4.9,4.12n -k4.5,4.7M -k4.2,4.3n -k4.14,4.21 -o "$work/sort-merged.log" "${servers[@]}"
}
# The machine's speed drifts, so the three alternate, round by round.
: > "$work/concat.times"; : > "$work/merged.times"; : > "$work/sorted.times"
for ((i = 1; i <= runs; i++)); do
  sh -c "$clean_out"
  wall_seconds "$split" -q -f -e "${servers[@]}" "$out" >> "$work/concat.times"
  sh -c "$clean_out"
  wall_seconds "$split" -q -f -e --merge "${servers[@]}" "$out" >> "$work/merged.times"
  sh -c "$clean_sort"
  wall_seconds sort_merge >> "$work/sorted.times"
  echo "round $i: without --merge $(tail -1 "$work/concat.times") s, --merge $(tail -1 "$work/merged.times") s," \
    "sort -m $(tail -1 "$work/sorted.times") s"
done
sh -c "$clean_out"
for kind in concat merged sorted; do
  eval "${kind}_median=\$(median < '$work/$kind.times')"
  eval "${kind}_best=\$(sort -n '$work/$kind.times' | head -1)"
done
echo "without --merge  median $concat_median s, best $concat_best s"
echo "--merge          median $merged_median s, best $merged_best s   ratio $(ratio "$merged_median" "$concat_median")," \
  "best $(ratio "$merged_best" "$concat_best") (target 1.3)"
echo "sort -m          median $sorted_median s, best $sorted_best s   --merge / sort -m $(ratio "$merged_median" "$sorted_median")," \
  "best $(ratio "$merged_best" "$sorted_best") (target 0.2)"
one=$(timed "$clean_out" "$split" -q -f -e "$log" "$out")
echo "the same bytes in one log, best of $runs  $one"
# The merge alone: every record copied unchanged (CR LF), no split.
alone=$(timed "rm -f '$work/all.log'" "$split" -q -f -p none --merge "${servers[@]}" "$work/all.log")
echo "--merge -p none, best of $runs  $alone   (the merge without a split) / sort -m $(ratio "${alone%% *}" "$sorted_best")"
# Same stamps, same zone: both merges take the same record at each step.
tr -d '\r' < "$work/all.log" | cmp -s - "$work/sort-merged.log" &&
  echo "--merge -p none gives the records in the order sort -m gives them" ||
  echo "--merge -p none and sort -m differ"
rm -rf "$work/out" "$work/all.log" "$work/sort-merged.log"
echo "--merge peak resident memory: $(peak_mib "$split" -q -f -e --merge "${servers[@]}" "$out") MiB (target below 32)"
uptime
