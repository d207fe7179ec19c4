#!/usr/bin/env bash
# Times --merge over the logs of four servers: the 1 GiB bench log (SIZE=bytes
# to change) dealt out line by line into four logs, so that their times
# interleave. Side by side: every domain with --merge, the same run reading
# the logs one after another, and GNU sort -m merging them by time stamp;
# peak memory of the merging run. Data goes to bench/data/ (ignored by git).
#   bench/run_merge.sh [BUILD_DIR]
# RUNS=n sets how often each command runs (best of n; 3 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
runs=${RUNS:-3}
data=bench/data
mkdir -p "$data"
cmake --build "$build" --target bench_gen_log varnbrook-split >/dev/null
gen="$build/bench/bench_gen_log"; [ -x "$gen" ] || gen="$build/bench_gen_log"
split="$build/cli/varnbrook-split"

log="$data/1und1.log"
[ -s "$log" ] && [ "$(stat -c %s "$log")" -ge "$size" ] ||
  "$gen" --layout 1und1 --size "$size" --seed 7 > "$log"
# Line by line to four servers: neighbouring records, nearly the same time,
# land on different servers. (The generator's clock starts again every
# 86 MB or so; the four logs start again together.)
servers=("$data/server-0.log" "$data/server-1.log" "$data/server-2.log" "$data/server-3.log")
if [ ! -s "${servers[3]}" ] || [ "$log" -nt "${servers[3]}" ]; then
  split -n r/4 -d -a 1 --additional-suffix=.log "$log" "$data/server-"
fi
cat "${servers[@]}" > /dev/null

timing=$(mktemp)
trap 'rm -f "$timing"; rm -rf "$data/merge-out" "$data/sort-merged.log"' EXIT
# Best wall time of $runs runs of a command, in seconds.
best() {
  local best="" t
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %e -o "$timing" "$@" >/dev/null 2>&1
    t=$(tail -n 1 "$timing")
    best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

out="$data/merge-out/{domain}.log"
echo "== four server logs, $(stat -c %s "${servers[@]}" | awk '{ s += $1 } END { print s }') bytes, every domain (best of $runs, wall seconds)"
uptime
concat=$(best "$split" -q -f -e "${servers[@]}" "$out")
merged=$(best "$split" -q -f -e --merge "${servers[@]}" "$out")
# The stamp is the fourth field, "[16/Dec/2026:13:55:36": year, month, day, time.
sorted=$(best env LC_ALL=C sort -m -s -t ' ' -k4.9,4.12n -k4.5,4.7M -k4.2,4.3n -k4.14,4.21 \
  -o "$data/sort-merged.log" "${servers[@]}")
# The merge alone: every record copied unchanged (CR LF), no split.
alone=$(best "$split" -q -f -p none --merge "${servers[@]}" "$data/merge-out/all.log")
echo "without --merge        $concat s"
echo "--merge                $merged s   ratio $(ratio "$merged" "$concat") (target 1.3)"
echo "sort -m                $sorted s   --merge / sort -m $(ratio "$merged" "$sorted") (target 0.2)"
echo "--merge -p none        $alone s   (the merge without a split) / sort -m $(ratio "$alone" "$sorted")"
# Same stamps, same zone: both merges take the same record at each step.
tr -d '\r' < "$data/merge-out/all.log" | cmp -s - "$data/sort-merged.log" &&
  echo "--merge -p none gives the records in the order sort -m gives them" ||
  echo "--merge -p none and sort -m differ"
/usr/bin/time -f %M -o "$timing" "$split" -q -f -e --merge "${servers[@]}" "$out" >/dev/null 2>&1
echo "--merge peak resident memory: $(( $(tail -n 1 "$timing") / 1024 )) MiB (target below 32)"
uptime
