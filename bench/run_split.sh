#!/usr/bin/env bash
# Times splits of a 1 GiB generated log (override with SIZE=bytes) and the
# zlib work they cannot avoid. Data goes to bench/data/ (ignored by git).
#   bench/run_split.sh [BUILD_DIR]
# RUNS=n sets the rounds of the runs against igzip (5 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
. bench/bench-lib.sh
cmake --build "$build" --target bench_gen_log bench_split varnbrook-split >/dev/null
gen="$build/bench/bench_gen_log"; [ -x "$gen" ] || gen="$build/bench_gen_log"
split="$build/bench/bench_split"; [ -x "$split" ] || split="$build/bench_split"
cli="$build/cli/varnbrook-split"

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

echo "== plain -> plain against cat of the input plus cat of the output (best of 3, wall seconds)"
plain="$data/1und1.log"
"$cli" -q -f -d example.com "$plain" "$data/out.log"
cat_in=$(best_of 3 sh -c "cat '$plain' > /dev/null")
cat_out=$(best_of 3 sh -c "cat '$data/out.log' > '$data/cat-out.log'")
one_thread=$(best_of 3 "$split" split "$plain" "$data/out-1.log" --no-mix --threads 1) # as the command line: no twin
to_plain=$(best_of 3 "$cli" -q -f -d example.com "$plain" "$data/out.log")
cats=$(awk -v a="$cat_in" -v b="$cat_out" 'BEGIN { print a + b }')
cmp -s "$data/out.log" "$data/out-1.log" && echo "one and two threads give the same output"
echo "cat input + cat output $cat_in + $cat_out = $cats s"
echo "one thread             $one_thread s   ratio $(ratio "$one_thread" "$cats")"
echo "plain -> plain         $to_plain s   ratio $(ratio "$to_plain" "$cats") (target 1.6)"
/usr/bin/time -f %M -o "$timing" "$cli" -q -f -d example.com "$plain" "$data/out.log" >/dev/null 2>&1
echo "plain -> plain peak resident memory: $(( $(tail -n 1 "$timing") / 1024 )) MiB (target below 16)"
rm -f "$data/cat-out.log" "$data/out-1.log"

if command -v igzip >/dev/null; then
  gz="$data/1und1.log.gz"
  rounds=${RUNS:-5}
  echo "== varnbrook-split against igzip -dc of the same file ($rounds rounds that alternate them, wall seconds)"
  # With the www. twin: 8% of the records kept, twice the bytes to deflate.
  "$cli" -q -f -d example.com "$gz" "$data/out.log"
  "$cli" -q -f -m -d example.com "$gz" "$data/out-m.log"
  # The machine's speed drifts, so the four alternate, round by round.
  : > "$data/igzip.times"; : > "$data/to-plain.times"; : > "$data/to-gzip.times"; : > "$data/to-gzip-m.times"
  for ((i = 1; i <= rounds; i++)); do
    wall_seconds sh -c "igzip -dc '$gz' > /dev/null" >> "$data/igzip.times"
    wall_seconds "$cli" -q -f -d example.com "$gz" "$data/out.log" >> "$data/to-plain.times"
    wall_seconds "$cli" -q -f -d example.com "$gz" "$data/out.log.gz" >> "$data/to-gzip.times"
    wall_seconds "$cli" -q -f -m -d example.com "$gz" "$data/out-m.log.gz" >> "$data/to-gzip-m.times"
  done
  # The median and best round of NAME, and both against igzip's.
  summary() { echo "median $(median < "$data/$1.times") s, best $(sort -n "$data/$1.times" | head -1) s"; }
  vs_igzip() {
    echo "ratio $(ratio "$(median < "$data/$1.times")" "$(median < "$data/igzip.times")")," \
      "best $(ratio "$(sort -n "$data/$1.times" | head -1)" "$(sort -n "$data/igzip.times" | head -1)")"
  }
  kept() { awk -v o="$(stat -c %s "$1")" -v i="$(stat -c %s "$data/1und1.log")" 'BEGIN { printf "%.1f%%", 100 * o / i }'; }
  echo "igzip -dc              $(summary igzip)"
  command -v pigz >/dev/null && echo "pigz -dc               best of 3 $(best_of 3 sh -c "pigz -dc '$gz' > /dev/null") s"
  echo "gzip -> plain          $(summary to-plain)   $(vs_igzip to-plain) (target 1.25)"
  echo "gzip -> gzip           $(summary to-gzip)   $(vs_igzip to-gzip) ($(kept "$data/out.log") of the bytes kept)"
  echo "gzip -> gzip, -m       $(summary to-gzip-m)   $(vs_igzip to-gzip-m) (target 1.4; $(kept "$data/out-m.log") of the bytes kept)"
  rm -f "$data/igzip.times" "$data/to-plain.times" "$data/to-gzip.times" "$data/to-gzip-m.times"
  /usr/bin/time -f %M -o "$timing" "$cli" -q -f -m -d example.com "$gz" "$data/out-m.log.gz" >/dev/null 2>&1
  echo "gzip -> gzip, -m peak resident memory: $(( $(tail -n 1 "$timing") / 1024 )) MiB (target below 16)"

  echo "== gzip -> gzip, -m, output size against gzip -N of the same records (target ratio 1.01 at most)"
  printf '%-6s %12s %12s %7s\n' level output "gzip -N" ratio
  for level in 1 3 6 9; do
    "$cli" -q -f -m -"$level" -d example.com "$gz" "$data/out-m.log.gz"
    ours=$(stat -c %s "$data/out-m.log.gz")
    theirs=$(gzip -"$level" -c "$data/out-m.log" | wc -c)
    printf '%-6s %12s %12s %7s\n' "$level" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
  done
  gzip -dc "$data/out-m.log.gz" | cmp -s - "$data/out-m.log" && echo "the level 9 output inflates to the plain output"
  rm -f "$data/out-m.log" "$data/out-m.log.gz"
  gzip -t "$data/out.log.gz" && echo "gzip -t accepts the output"
  /usr/bin/time -f %M -o "$timing" "$cli" -q -f -d example.com "$gz" "$data/out.log.gz" >/dev/null 2>&1
  peak=$(tail -n 1 "$timing")
  echo "gzip -> gzip peak resident memory: $((peak / 1024)) MiB"
fi

echo "== one line longer than many chunks (time should grow linearly)"
for mib in 64 128; do
  head -c $((mib << 20)) /dev/zero | tr '\0' 'x' > "$data/long.log"
  printf '%s ' "$mib MiB:"; "$split" split "$data/long.log" "$data/long-out.log" --no-filter
done
rm -f "$data/long.log" "$data/long-out.log" "$data/copy.log"
