#!/usr/bin/env bash
# Times the record layouts side by side on one log: the bench's 1 GiB log
# (override with SIZE=bytes) in the 1und1 layout, and the same records
# rewritten host first (Apache's vhost_combined: "host:port" as the first
# field, the domain column of 1und1 taken out). Both give the same outputs.
# Compares -p 1und1 with -p vhost (one domain and every domain),
# --log-format vhost_combined with -p vhost, and every domain with Apache's
# split-logfile (apache2-utils) on the host-first log; and the peak memory of
# a one-domain run. Data goes to bench/data/ (ignored by git).
#   bench/run_layouts.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
. bench/bench-lib.sh
bench_build varnbrook-split
cli=$(realpath "$build/cli/varnbrook-split")
splitlogfile=$(command -v split-logfile || echo /usr/sbin/split-logfile)
[ -x "$splitlogfile" ] || { echo "split-logfile is missing (Debian: apache2-utils)" >&2; exit 1; }

orig="$data/1und1.log"
vhost="$data/vhost.log"
bench_log "$orig" "$size"
# The domain column (the third field after the request line) moves to the
# front with a port, as Apache's %v:%p writes it.
[ -s "$vhost" ] && [ "$vhost" -nt "$orig" ] ||
  perl -ne 'if (/^(.*?" \S+ \S+) (\S+) (.*)$/s) { print "$2:80 $1 $3" } else { print }' "$orig" > "$vhost"
echo "== $(stat -c %s "$orig") bytes in the 1und1 layout, $(stat -c %s "$vhost") host first"
cat "$orig" "$vhost" > /dev/null

echo "== one domain (example.com with its www. twin), best of 3, wall seconds"
one=("$cli" -q -f -m -d example.com)
t_1und1=$(best_of 3 "${one[@]}" -p 1und1 "$orig" "$data/one-1und1.log")
t_vhost=$(best_of 3 "${one[@]}" -p vhost "$vhost" "$data/one-vhost.log")
t_format=$(best_of 3 "${one[@]}" --log-format vhost_combined "$vhost" "$data/one-format.log")
cmp -s "$data/one-1und1.log" "$data/one-vhost.log" && cmp -s "$data/one-vhost.log" "$data/one-format.log" &&
  echo "the three outputs are the same"
echo "-p 1und1                    $t_1und1 s"
echo "-p vhost                    $t_vhost s   ratio to 1und1 $(ratio "$t_vhost" "$t_1und1") (target 1.0 or less)"
echo "--log-format vhost_combined $t_format s   ratio to vhost $(ratio "$t_format" "$t_vhost") (target 1.3)"
echo "-p vhost peak resident memory: $(peak_mib "$cli" -q -f -m -d example.com -p vhost "$vhost" "$data/one-vhost.log") MiB (target below 16)"
rm -f "$data"/one-*.log

echo "== every domain, best of 3, wall seconds"
each() { # the command line of an every-domain run after the layout options
  echo "rm -rf '$data/each' && '$cli' -q -f -e $* '$data/each/{domain}.log'"
}
e_1und1=$(best_of 3 sh -c "$(each -p 1und1 "$orig")")
e_vhost=$(best_of 3 sh -c "$(each -p vhost "$vhost")")
e_format=$(best_of 3 sh -c "$(each --log-format vhost_combined "$vhost")")
# split-logfile writes HOST.log into the current folder, named by the host
# field whole (port and all), the field taken out of the record.
slf=$(best_of 3 sh -c "rm -rf '$data/slf' && mkdir '$data/slf' && cd '$data/slf' && '$splitlogfile' < '$(realpath "$vhost")'")
echo "outputs: $(find "$data/each" -type f | wc -l) files; split-logfile: $(find "$data/slf" -type f | wc -l) files"
cmp -s "$data/each/example.com.log" <(sed 's/$/\r/' "$data/slf/example.com:80.log") &&
  echo "example.com: the same records as split-logfile's (with CR LF)"
echo "-p 1und1                    $e_1und1 s"
echo "-p vhost                    $e_vhost s   ratio to 1und1 $(ratio "$e_vhost" "$e_1und1") (target 1.0 or less)"
echo "--log-format vhost_combined $e_format s   ratio to vhost $(ratio "$e_format" "$e_vhost") (target 1.3)"
echo "split-logfile               $slf s   vhost to split-logfile $(ratio "$e_vhost" "$slf") (target 0.15 or less)"
rm -rf "$data/each" "$data/slf"
uptime
