#!/usr/bin/env bash
# What the table of the domains costs, side by side on the bench's 1 GiB log
# (SIZE=bytes to change it): --list against the every-domain split of the
# same log and against the usual one-liner on the domain field
# (awk '{print $11}' | sort | uniq -c, with LC_ALL=C, its fastest form), and
# the every-domain split with --stats against the same split without.
# RUNS rounds (5 by default) alternate the four; medians and best rounds of
# wall seconds, and the median processor seconds (user + system). Then the
# peak memory of --list, of the split and of the split with --stats over
# 256 MiB of the log rewritten to 10,000 domains (/usr/bin/time -v). Data goes to
# bench/data/ (ignored by git); SPLIT=path times another binary.
#   bench/run_stats.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
runs=${RUNS:-5}
. bench/bench-lib.sh
bench_build varnbrook-split
split=${SPLIT:-"$build/cli/varnbrook-split"}
log="$data/1und1.log"
export split log data
bench_log "$log" "$size"
cat "$log" > /dev/null

list() { "$split" --list -m "$log"; }
each() { "$split" -q -e -m "$log" "$data/each/{domain}.log"; }
stats() { "$split" -q -e -m --stats "$data/stats.csv" -f "$log" "$data/each/{domain}.log"; }
# The domain is the eleventh field of the 1und1 layout.
oneliner() { awk '{print $11}' "$log" | LC_ALL=C sort | uniq -c; }

# round NAME COMMAND: one timed run; wall seconds to NAME.wall, user +
# system seconds to NAME.cpu.
round() {
  local name=$1
  shift
  rm -rf "$data/each"
  /usr/bin/time -f '%e %U %S' -o "$timing" bash -c "$(declare -f "$@"); $*" > /dev/null
  awk '{ print $1 > "'"$data/$name.wall"'"; printf "%.2f\n", $2 + $3 > "'"$data/$name.cpu"'" }' "$timing"
  cat "$data/$name.wall" >> "$data/$name.walls"
  cat "$data/$name.cpu" >> "$data/$name.cpus"
}

uptime
names=(list each stats oneliner)
for n in "${names[@]}"; do : > "$data/$n.walls"; : > "$data/$n.cpus"; done
for ((i = 1; i <= runs; i++)); do
  line="round $i:"
  for n in "${names[@]}"; do
    round "$n" "$n"
    line+=" $n $(cat "$data/$n.wall") s ($(cat "$data/$n.cpu") cpu),"
  done
  echo "${line%,}"
done
rm -rf "$data/each"
# The one-liner's counts agree with --list's records.
awk '{ print $11 }' "$log" | LC_ALL=C sort | uniq -c | awk '{ n += $1 } END { print "one-liner counts " n " records" }'
"$split" --list "$log" | awk '$1 == "total" { gsub(",", "", $2); print "--list counts " $2 " records" }'

for n in "${names[@]}"; do
  declare "med_$n=$(median < "$data/$n.walls")"
  declare "best_$n=$(sort -n "$data/$n.walls" | head -1)"
  declare "cpu_$n=$(median < "$data/$n.cpus")"
done
echo "== median of $runs (best), wall seconds, median cpu seconds"
printf '%-34s %6s s (%s)  cpu %s\n' "--list -m" "$med_list" "$best_list" "$cpu_list" \
  "every domain -e -m" "$med_each" "$best_each" "$cpu_each" \
  "every domain -e -m --stats" "$med_stats" "$best_stats" "$cpu_stats" \
  "awk | sort | uniq -c" "$med_oneliner" "$best_oneliner" "$cpu_oneliner"
echo "--list to every domain:           $(ratio "$med_list" "$med_each") (best $(ratio "$best_list" "$best_each"), target 0.5 or less)"
echo "--list to the one-liner:          $(ratio "$med_list" "$med_oneliner") (best $(ratio "$best_list" "$best_oneliner"), target 0.1 or less)"
echo "--stats beside every domain:      $(ratio "$med_stats" "$med_each") (best $(ratio "$best_stats" "$best_each"), cpu $(ratio "$cpu_stats" "$cpu_each"), target 1.10 or less)"
for n in "${names[@]}"; do rm -f "$data/$n.wall" "$data/$n.cpu" "$data/$n.walls" "$data/$n.cpus"; done

echo "== 10,000 domains in 256 MiB of the log: peak resident memory (target below 32 MiB)"
many="$data/many10k.log"
[ -s "$many" ] && [ "$many" -nt "$log" ] ||
  head -c 268435456 "$log" | awk 'BEGIN { srand(5) } { $11 = "d" int(rand() * 10000) ".example.com"; print }' > "$many"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { printf "%.1f MiB\n", $2 / 1024 }'; }
echo "--list:                        $(peak "$split" --list "$many")"
# The split alone beside it: what --stats adds is the table's part.
rm -rf "$data/each"
echo "every domain:                  $(peak "$split" -q -e "$many" "$data/each/{domain}.log")"
rm -rf "$data/each"
echo "every domain with --stats:     $(peak "$split" -q -e --stats "$data/stats.csv" -f "$many" "$data/each/{domain}.log")"
echo "rows: $(( $(wc -l < "$data/stats.csv") - 2 )), files: $(find "$data/each" -type f | wc -l)"
rm -rf "$data/each" "$data/stats.csv"
uptime
