#!/usr/bin/env bash
# Times splits of a 1 GiB generated log (override with SIZE=bytes) and the
# zlib work they cannot avoid. Data goes to bench/data/ (ignored by git).
#   bench/run_split.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
data=bench/data
mkdir -p "$data"
cmake --build "$build" --target bench_gen_log bench_split >/dev/null
gen="$build/bench/bench_gen_log"; [ -x "$gen" ] || gen="$build/bench_gen_log"
split="$build/bench/bench_split"; [ -x "$split" ] || split="$build/bench_split"

for layout in 1und1 hosteurope; do
  [ -s "$data/$layout.log" ] && [ "$(stat -c %s "$data/$layout.log")" -ge "$size" ] ||
    "$gen" --layout "$layout" --size "$size" --seed 7 > "$data/$layout.log"
done
[ -s "$data/1und1.log.gz" ] || gzip -c "$data/1und1.log" > "$data/1und1.log.gz"

echo "== plain to plain, $(stat -c %s "$data/1und1.log") bytes (cache warmed)"
cat "$data/1und1.log" > /dev/null
"$split" split "$data/1und1.log" "$data/out.log"
"$split" split "$data/1und1.log" "$data/out.log" --strip
"$split" split "$data/hosteurope.log" "$data/out-he.log" --provider hosteurope
"$split" split "$data/1und1.log" "$data/copy.log" --no-filter

echo "== gzip to plain vs inflating alone"
"$split" inflate "$data/1und1.log.gz"
"$split" split "$data/1und1.log.gz" "$data/out.log"

echo "== gzip to gzip vs inflating the input plus deflating the output alone"
"$split" deflate "$data/out.log"
"$split" split "$data/1und1.log.gz" "$data/out.log.gz" --compress

echo "== one line longer than many chunks (time should grow linearly)"
for mib in 64 128; do
  head -c $((mib << 20)) /dev/zero | tr '\0' 'x' > "$data/long.log"
  printf '%s ' "$mib MiB:"; "$split" split "$data/long.log" "$data/long-out.log" --no-filter
done
rm -f "$data/long.log" "$data/long-out.log" "$data/copy.log"
