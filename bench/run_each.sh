#!/usr/bin/env bash
# Times the every-domain mode of varnbrook-split against a one-domain split
# of the same generated log (about 40 domains; SIZE=bytes, 1 GiB by default),
# its gzip outputs against pigz of the whole log (time and size), and
# measures the peak memory of a run with 5,000 domains under
# "ulimit -n 64". Data goes to bench/data/ (ignored by git).
#   bench/run_each.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
data=bench/data
mkdir -p "$data"
cmake --build "$build" --target bench_gen_log varnbrook-split >/dev/null
gen="$build/bench/bench_gen_log"; [ -x "$gen" ] || gen="$build/bench_gen_log"
split="$build/cli/varnbrook-split"

[ -s "$data/1und1.log" ] && [ "$(stat -c %s "$data/1und1.log")" -ge "$size" ] ||
  "$gen" --layout 1und1 --size "$size" --seed 7 > "$data/1und1.log"
cat "$data/1und1.log" > /dev/null

# wall seconds, processor seconds, peak KiB
timed() { /usr/bin/time -f "%e s wall, %U+%S s cpu, %M KiB peak" "$@" > /dev/null; }

echo "== the floor of writing every record: cat of the log into a file"
timed sh -c "cat '$data/1und1.log' > '$data/cat.log'"
rm -f "$data/cat.log"
echo "== one domain, plain"
timed "$split" -f -m -d example.com "$data/1und1.log" "$data/one.log"
echo "== every domain, plain"
rm -rf "$data/each"
timed "$split" -e -m "$data/1und1.log" "$data/each/{domain}.log"
echo "== every domain, gzip"
rm -rf "$data/each"
timed "$split" -e -m "$data/1und1.log" "$data/each/{domain}.log.gz"
rm -rf "$data/each" "$data/one.log"

# Wall seconds of a command, its standard output discarded.
seconds() {
  local t; t=$(mktemp)
  /usr/bin/time -f %e -o "$t" "$@" > /dev/null
  tail -n 1 "$t"; rm -f "$t"
}
if command -v pigz > /dev/null; then
  echo "== every domain into gzip outputs (level 6) against pigz -p 2 -6 of the whole log, by turns (wall seconds)"
  best_each="" best_pigz=""
  for _ in 1 2 3; do
    rm -rf "$data/each"
    t=$(seconds "$split" -q -e "$data/1und1.log" "$data/each/{domain}.log.gz")
    best_each=$(awk -v a="$t" -v b="${best_each:-$t}" 'BEGIN { print (a < b ? a : b) }')
    t=$(seconds sh -c "pigz -p 2 -6 -c '$data/1und1.log' > '$data/pigz.log.gz'")
    best_pigz=$(awk -v a="$t" -v b="${best_pigz:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
  ours=$(cat "$data"/each/*.gz | wc -c)
  theirs=$(stat -c %s "$data/pigz.log.gz")
  echo "pigz -p 2 -6           $best_pigz s   $theirs bytes"
  echo "every domain, gzip     $best_each s   $ours bytes, $(ls "$data/each" | wc -l) files"
  echo "time ratio $(awk -v a="$best_each" -v b="$best_pigz" 'BEGIN { printf "%.2f", a / b }') (target 0.6)," \
       "size ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }') (target 1.02)"
  cat "$data"/each/*.gz | gzip -dc | wc -c | awk '{ print "the outputs inflate to " $1 " bytes" }'
  rm -rf "$data/each" "$data/pigz.log.gz"
fi

echo "== 5,000 domains, 3 records each, under ulimit -n 64"
awk 'BEGIN { for (r = 0; r < 3; r++) for (d = 0; d < 5000; d++)
  printf "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /%d HTTP/1.1\" 200 100 d%d.example \"-\" \"UA\"\n", r, d }' \
  > "$data/many.log"
for ext in log log.gz; do
  rm -rf "$data/many"
  (ulimit -n 64; timed "$split" -e "$data/many.log" "$data/many/{domain}.$ext")
done
rm -rf "$data/many" "$data/many.log"

echo "== 2,000 domains in the first 256 MiB of the log: every chunk writes to every output"
head -c 268435456 "$data/1und1.log" |
  awk 'BEGIN { srand(3) } { $11 = "d" int(rand() * 2000) ".example.com"; print }' > "$data/many.log"
rm -rf "$data/many"
timed "$split" -e "$data/many.log" "$data/many/{domain}.log"
echo "$(ls "$data/many" | wc -l) files"
rm -rf "$data/many" "$data/many.log"
