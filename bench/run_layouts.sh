#!/usr/bin/env bash
# Times the record layouts side by side on one log: the bench's 1 GiB log
# (override with SIZE=bytes) in the 1und1 layout, the same records
# rewritten host first (Apache's vhost_combined: "host:port" as the first
# field, the domain column of 1und1 taken out), and host last (nginx's
# combined format with "$host" added last). All give the same outputs.
# Compares -p 1und1 with -p vhost (one domain and every domain),
# --log-format vhost_combined and the host-last format (the walk through
# every item before the host) with -p vhost, and every domain with Apache's
# split-logfile (apache2-utils) on the host-first log; and the peak memory of
# a one-domain run. Wall seconds of the best of 3 runs, and that run's user
# and system seconds. Data goes to bench/data/ (ignored by git).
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
last="$data/hostlast.log"
bench_log "$orig" "$size"
# The domain column (the third field after the request line) moves to the
# front with a port, as Apache's %v:%p writes it, or quoted to the end.
[ -s "$vhost" ] && [ "$vhost" -nt "$orig" ] ||
  perl -ne 'if (/^(.*?" \S+ \S+) (\S+) (.*)$/s) { print "$2:80 $1 $3" } else { print }' "$orig" > "$vhost"
[ -s "$last" ] && [ "$last" -nt "$orig" ] ||
  perl -ne 'if (/^(.*?" \S+ \S+) (\S+) (.*?)\r?\n?$/s) { print "$1 $3 \"$2\"\n" } else { print }' "$orig" > "$last"
echo "== $(stat -c %s "$orig") bytes in the 1und1 layout, $(stat -c %s "$vhost") host first, $(stat -c %s "$last") host last"
cat "$orig" "$vhost" "$last" > /dev/null
# cpu: the user and system seconds of the best run of the last best_of.
cpu() { best_cpu | awk '{ printf "cpu %.2f s", $1 + $2 }'; }

echo "== one domain (example.com with its www. twin), best of 3, wall seconds"
one=("$cli" -q -f -m -d example.com)
t_1und1=$(best_of 3 "${one[@]}" -p 1und1 "$orig" "$data/one-1und1.log")
c_1und1=$(cpu)
t_vhost=$(best_of 3 "${one[@]}" -p vhost "$vhost" "$data/one-vhost.log")
c_vhost=$(cpu)
t_format=$(best_of 3 "${one[@]}" --log-format vhost_combined "$vhost" "$data/one-format.log")
c_format=$(cpu)
t_last=$(best_of 3 "${one[@]}" --log-format combined_host_last "$last" "$data/one-last.log")
c_last=$(cpu)
cmp -s "$data/one-1und1.log" "$data/one-vhost.log" && cmp -s "$data/one-vhost.log" "$data/one-format.log" &&
  cmp -s "$data/one-vhost.log" "$data/one-last.log" && echo "the four outputs are the same"
echo "-p 1und1                        $t_1und1 s   $c_1und1"
echo "-p vhost                        $t_vhost s   $c_vhost   ratio to 1und1 $(ratio "$t_vhost" "$t_1und1") (target 1.0 or less)"
echo "--log-format vhost_combined     $t_format s   $c_format   ratio to vhost $(ratio "$t_format" "$t_vhost") (target 1.3)"
echo "--log-format combined_host_last $t_last s   $c_last   ratio to vhost $(ratio "$t_last" "$t_vhost") (target 1.3)"
echo "-p vhost peak resident memory: $(peak_mib "$cli" -q -f -m -d example.com -p vhost "$vhost" "$data/one-vhost.log") MiB (target below 16)"
rm -f "$data"/one-*.log

echo "== every domain, best of 3, wall seconds"
each() { # the command line of an every-domain run after the layout options
  echo "rm -rf '$data/each' && '$cli' -q -f -e $* '$data/each/{domain}.log'"
}
e_1und1=$(best_of 3 sh -c "$(each -p 1und1 "$orig")")
d_1und1=$(cpu)
e_vhost=$(best_of 3 sh -c "$(each -p vhost "$vhost")")
d_vhost=$(cpu)
e_format=$(best_of 3 sh -c "$(each --log-format vhost_combined "$vhost")")
d_format=$(cpu)
e_last=$(best_of 3 sh -c "$(each --log-format combined_host_last "$last")")
d_last=$(cpu)
# split-logfile writes HOST.log into the current folder, named by the host
# field whole (port and all), the field taken out of the record.
slf=$(best_of 3 sh -c "rm -rf '$data/slf' && mkdir '$data/slf' && cd '$data/slf' && '$splitlogfile' < '$(realpath "$vhost")'")
echo "outputs: $(find "$data/each" -type f | wc -l) files; split-logfile: $(find "$data/slf" -type f | wc -l) files"
cmp -s "$data/each/example.com.log" <(sed 's/$/\r/' "$data/slf/example.com:80.log") &&
  echo "example.com: the same records as split-logfile's (with CR LF)"
echo "-p 1und1                        $e_1und1 s   $d_1und1"
echo "-p vhost                        $e_vhost s   $d_vhost   ratio to 1und1 $(ratio "$e_vhost" "$e_1und1") (target 1.0 or less)"
echo "--log-format vhost_combined     $e_format s   $d_format   ratio to vhost $(ratio "$e_format" "$e_vhost") (target 1.3)"
echo "--log-format combined_host_last $e_last s   $d_last   ratio to vhost $(ratio "$e_last" "$e_vhost") (target 1.3)"
echo "split-logfile                   $slf s   vhost to split-logfile $(ratio "$e_vhost" "$slf") (target 0.15 or less)"
rm -rf "$data/each" "$data/slf"
uptime
