#!/usr/bin/env bash
# The every-domain mode with plain outputs against its floor, the copy of the
# whole log into a new file ("cat log > newfile"), side by side: RUNS rounds
# (7 by default) that alternate the two, then the median of each and their
# ratio. A third run in each round reads the log through memory and writes
# it out again, sliced into as many files as the split makes, without
# splitting it (bench_split copy): what the split's reads and writes alone
# take on this machine. The log is the one bench/run_each.sh generates
# (SIZE=bytes, 1 GiB by default); SPLIT=path times another varnbrook-split
# binary.
#   bench/run_each_vs_cat.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
runs=${RUNS:-7}
. bench/bench-lib.sh
bench_build varnbrook-split bench_split
bench="$build/bench/bench_split"; [ -x "$bench" ] || bench="$build/bench_split"
split=${SPLIT:-"$build/cli/varnbrook-split"}
log="$data/1und1.log"

bench_log "$log" "$size"
cat "$log" > /dev/null

copy() { cat "$log" > "$data/cat.log"; }
each() { "$split" -e -m "$log" "$data/each/{domain}.log"; }
# As many slices as the split has outputs, counted after its first round.
outputs=0
slices() { mkdir -p "$data/slices"; "$bench" copy "$log" "$data/slices" "$outputs"; }

uptime
: > "$data/cat.times"
: > "$data/each.times"
: > "$data/slices.times"
for ((i = 1; i <= runs; i++)); do
  rm -f "$data/cat.log"
  wall_seconds copy >> "$data/cat.times"
  rm -f "$data/cat.log"
  rm -rf "$data/each"
  wall_seconds each >> "$data/each.times"
  [ "$outputs" -gt 0 ] || outputs=$(find "$data/each" -type f | wc -l)
  rm -rf "$data/each"
  wall_seconds slices >> "$data/slices.times"
  rm -rf "$data/slices"
  echo "round $i: cat $(tail -1 "$data/cat.times") s, every domain $(tail -1 "$data/each.times") s," \
    "reads and writes alone $(tail -1 "$data/slices.times") s"
done
cat_median=$(median < "$data/cat.times")
each_median=$(median < "$data/each.times")
echo "median of $runs: cat $cat_median s, every domain, plain $each_median s," \
  "ratio $(ratio "$each_median" "$cat_median")"
# cat copies with copy_file_range, all of it in the kernel; on some virtual
# machines that copy is three to five times slower in some rounds than in
# others. The best rounds show the floor without that.
cat_best=$(sort -n "$data/cat.times" | head -1)
each_best=$(sort -n "$data/each.times" | head -1)
echo "best of $runs: cat $cat_best s, every domain, plain $each_best s," \
  "ratio $(ratio "$each_best" "$cat_best")"
slices_median=$(median < "$data/slices.times")
slices_best=$(sort -n "$data/slices.times" | head -1)
echo "reads and writes alone, without the split: median $slices_median s (ratio to cat $(ratio "$slices_median" "$cat_median")), best $slices_best s (ratio $(ratio "$slices_best" "$cat_best"))"
rm -f "$data/cat.times" "$data/each.times" "$data/slices.times"
uptime
