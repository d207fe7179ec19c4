#!/usr/bin/env bash
# Compressed logs of every kind against the decompressors alone, and zstd
# outputs against the zstd program, side by side on the 1 GiB bench log
# (SIZE=bytes to change it):
# - one domain from log.zst, log.xz and log.bz2 (written once by zstd -3,
#   xz -6 and bzip2 -9, as logrotate would) against zstd -dc, xz -dc and
#   bzip2 -dc of the same file into /dev/null (targets 1.15, 1.05, 1.05);
# - every domain into .zst outputs at level 3 against zstd -T2 -3 of the
#   whole log (target 1.0), and the outputs' size against that frame's
#   (target 1.10);
# - peak resident memory of each run.
# RUNS rounds (5 by default) alternate each pair; medians and best rounds.
#   bench/run_compressed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
runs=${RUNS:-5}
. bench/bench-lib.sh
bench_build varnbrook-split
cli="$build/cli/varnbrook-split"
log="$data/1und1.log"

bench_log "$log" "$size"
# Made once, and again only when the log is newer.
for kind in zst:"zstd -q -3 -T2" xz:"xz -6 -T2" bz2:"bzip2 -9"; do
  ext=${kind%%:*}
  [ "$data/1und1.log.$ext" -nt "$log" ] || { echo "making 1und1.log.$ext"; ${kind#*:} -c "$log" > "$data/1und1.log.$ext"; }
done
uptime

# pair NAME THEIRS OURS: RUNS rounds of the two commands, alternating.
pair() {
  local name=$1 theirs=$2 ours=$3
  : > "$data/$name.theirs"; : > "$data/$name.ours"
  for ((i = 1; i <= runs; i++)); do
    wall_seconds sh -c "$theirs" >> "$data/$name.theirs"
    wall_seconds sh -c "$ours" >> "$data/$name.ours"
  done
  local t o tb ob
  t=$(median < "$data/$name.theirs"); o=$(median < "$data/$name.ours")
  tb=$(sort -n "$data/$name.theirs" | head -1); ob=$(sort -n "$data/$name.ours" | head -1)
  printf '%-22s theirs median %6s s best %6s s | ours median %6s s best %6s s | ratio %s, best %s\n' \
    "$name" "$t" "$tb" "$o" "$ob" "$(ratio "$o" "$t")" "$(ratio "$ob" "$tb")"
  rm -f "$data/$name.theirs" "$data/$name.ours"
}

echo "== one domain out of each kind against its decompressor into /dev/null ($runs rounds)"
pair "zstd -dc" "zstd -q -dc '$data/1und1.log.zst' > /dev/null" \
  "'$cli' -q -f -d example.com '$data/1und1.log.zst' '$data/out.log'"
pair "xz -dc" "xz -dc '$data/1und1.log.xz' > /dev/null" \
  "'$cli' -q -f -d example.com '$data/1und1.log.xz' '$data/out.log'"
pair "bzip2 -dc" "bzip2 -dc '$data/1und1.log.bz2' > /dev/null" \
  "'$cli' -q -f -d example.com '$data/1und1.log.bz2' '$data/out.log'"
"$cli" -q -f -d example.com "$log" "$data/out-plain.log"
for ext in zst xz bz2; do
  "$cli" -q -f -d example.com "$data/1und1.log.$ext" "$data/out.log"
  cmp -s "$data/out.log" "$data/out-plain.log" || echo "the output from log.$ext differs from the plain log's!"
  echo "one domain from log.$ext: peak resident memory $(peak_mib "$cli" -q -f -d example.com "$data/1und1.log.$ext" "$data/out.log") MiB"
done
rm -f "$data/out.log" "$data/out-plain.log"

echo "== every domain into .zst outputs at level 3 against zstd -T2 -3 of the whole log ($runs rounds)"
pair "every domain -> .zst" "zstd -q -T2 -3 -c '$log' > /dev/null" \
  "rm -rf '$data/each-zst'; '$cli' -q -e '$log' '$data/each-zst/{domain}.log.zst'"
whole=$(zstd -q -T2 -3 -c "$log" | wc -c)
ours=$(find "$data/each-zst" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "outputs together $ours bytes, zstd -3 of the log $whole bytes: ratio $(ratio "$ours" "$whole") (target 1.10)"
rm -rf "$data/each-plain"
"$cli" -q -e "$log" "$data/each-plain/{domain}.log"
same=yes
for f in "$data"/each-plain/*.log; do
  zstd -q -dc "$data/each-zst/$(basename "$f").zst" | cmp -s - "$f" || same=no
done
echo "zstd -dc of every output equals the plain run's: $same"
rm -rf "$data/each-zst"
echo "every domain -> .zst: peak resident memory $(peak_mib "$cli" -q -e "$log" "$data/each-zst/{domain}.log.zst") MiB"
rm -rf "$data/each-zst" "$data/each-plain"
