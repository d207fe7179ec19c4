#!/usr/bin/env bash
# Times the live mode behind a pipe (cat LOG | varnbrook-split --live -e -)
# against the batch every-domain run on the same generated log (about 40
# domains; SIZE=bytes, 1 GiB by default), side by side, and measures the
# live run's peak memory: once as it is, once with one output failing so
# that the hold for failing outputs fills up. Then --live --syslog on the
# same records behind rsyslog's high-precision headers (four servers)
# against --live on the bare records, in alternating rounds by the
# splitter's own processor time (user + system; the goal is at most 1.1
# times), and with {server} in the template besides. Data goes to
# bench/data/.
#   bench/run_live.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE:-1073741824}
rounds=${ROUNDS:-2}
. bench/bench-lib.sh
bench_build varnbrook-split
split="$(realpath "$build/cli/varnbrook-split")"
log="$data/live-$size.log"

bench_log "$log" "$size"
cat "$log" > /dev/null

# Prints "WALL CPU PEAK_KIB" of a command; its output is thrown away.
measure() {
  /usr/bin/time -f "%e %U+%S %M" -o "$data/.time" "$@" > /dev/null 2> "$data/.err" || {
    cat "$data/.err" >&2; return 1; }
  cat "$data/.time"
}

uptime
echo "round  batch-wall  live-wall  ratio  live-peak-KiB"
for round in $(seq "$rounds"); do
  rm -rf "$data/each"
  read -r bw bc bm < <(measure "$split" -q -e -m "$log" "$data/each/{domain}.log")
  rm -rf "$data/each"
  read -r lw lc lm < <(measure sh -c "cat '$log' | '$split' --live -q -e -m - '$data/each/{domain}.log'")
  printf "%5s  %9ss  %8ss  %5s  %s  (cpu: batch %s, live %s)\n" "$round" "$bw" "$lw" \
    "$(ratio "$lw" "$bw")" "$lm" "$bc" "$lc"
done

# The largest output made to fail: a folder stands where its file belongs,
# so its records are held up to the bound and then dropped.
big=$(ls -S "$data/each" | head -1)
rm -rf "$data/each"
mkdir -p "$data/each/$big"
echo "== one output failing ($big), the hold full"
/usr/bin/time -f "%e s wall, %U+%S s cpu, %M KiB peak" -o "$data/.time" \
  sh -c "cat '$log' | '$split' --live -e -m - '$data/each/{domain}.log'" > "$data/.out" 2> "$data/.err"
cat "$data/.time"
grep -E "^(Found|Dropped) Records" "$data/.out"
grep -v "^varnbrook-split: Stream write error" "$data/.err" || true
rm -rf "$data/each" "$data/.time" "$data/.err" "$data/.out"

# The same records as a central rsyslog hands them to omprog
# (RSYSLOG_FileFormat), from four servers. Written in writes of 1 MiB, as
# the generator writes the log: awk's writes of 4 KiB leave the file in the
# page cache in pages of 4 KiB, which cost whatever reads it (cat in front
# of the pipe) a third more than the log's large folios.
syslog_log="$data/live-$size.syslog"
[ -s "$syslog_log" ] || awk '{ printf "2026-12-17T07:00:%02d.%06d+01:00 web%d nginx: %s\n", NR % 60, NR % 1000000, NR % 4, $0 }' \
  "$log" | dd of="$syslog_log" bs=1M iflag=fullblock status=none
cat "$syslog_log" > /dev/null

# Prints "USER+SYS" seconds of the splitter alone, fed by cat through a pipe.
splitter_cpu() {
  local input=$1
  shift
  rm -rf "$data/each"
  sh -c "cat '$input' | /usr/bin/time -f '%U %S' -o '$data/.cpu' '$split' --live -q -e -m $* 2> '$data/.err'" > /dev/null || {
    cat "$data/.err" >&2; return 1; }
  awk '{ printf "%.2f\n", $1 + $2 }' "$data/.cpu"
}

syslog_rounds=${SYSLOG_ROUNDS:-5}
echo "== --live --syslog against --live, the splitter's cpu seconds, $syslog_rounds alternating rounds"
uptime
echo "round   live  syslog  ratio  syslog+{server}"
: > "$data/.plain"; : > "$data/.syslog"; : > "$data/.server"
for round in $(seq "$syslog_rounds"); do
  p=$(splitter_cpu "$log" - "'$data/each/{domain}.log'")
  s=$(splitter_cpu "$syslog_log" --syslog - "'$data/each/{domain}.log'")
  v=$(splitter_cpu "$syslog_log" --syslog - "'$data/each/{domain}/{server}.log'")
  echo "$p" >> "$data/.plain"; echo "$s" >> "$data/.syslog"; echo "$v" >> "$data/.server"
  printf "%5s  %5s  %6s  %5s  %6s\n" "$round" "$p" "$s" "$(ratio "$s" "$p")" "$v"
done
mp=$(median < "$data/.plain"); ms=$(median < "$data/.syslog"); mv=$(median < "$data/.server")
printf "median %5s  %6s  %5s  %6s   (goal: syslog/live at most 1.10)\n" "$mp" "$ms" "$(ratio "$ms" "$mp")" "$mv"
rm -rf "$data/each" "$data/.cpu" "$data/.err" "$data/.plain" "$data/.syslog" "$data/.server"
