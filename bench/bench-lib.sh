# What the bench scripts share. Sourced at the top of the tree (after the
# script's cd) with $build set; makes bench/data/ (ignored by git) as $data.

data=bench/data
mkdir -p "$data"

# bench_build TARGET...: builds the log generator and TARGETs; $gen is then
# the generator.
bench_build() {
  cmake --build "$build" --target bench_gen_log "$@" >/dev/null
  gen="$build/bench/bench_gen_log"; [ -x "$gen" ] || gen="$build/bench_gen_log"
}

# bench_log FILE SIZE: generates a log in the 1und1 layout into FILE unless
# it already holds SIZE bytes or more.
bench_log() {
  [ -s "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ] ||
    "$gen" --layout 1und1 --size "$2" --seed 7 > "$1"
}

# The /usr/bin/time report of the last run of best_of or peak_mib.
timing=$(mktemp)
trap 'rm -f "$timing" "$timing.cpu"' EXIT

# best_of N COMMAND...: the best wall time of N runs of COMMAND, in seconds;
# its output is thrown away.
best_of() { best_after "$1" : "${@:2}"; }

# best_after N PREPARE COMMAND...: as best_of, with the shell command line
# PREPARE run before each run and left out of its time: it removes what the
# run before left (a run that replaces 1 GiB of outputs also pays for
# deleting them). The best run's user and system seconds are kept for
# best_cpu.
best_after() {
  local runs=$1 prepare=$2 best="" t
  shift 2
  for _ in $(seq "$runs"); do
    sh -c "$prepare"
    /usr/bin/time -f '%e %U %S' -o "$timing" "$@" >/dev/null 2>&1
    t=$(tail -n 1 "$timing")
    if [ -z "$best" ] || awk -v a="${t%% *}" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=${t%% *}
      echo "${t#* }" > "$timing.cpu"
    fi
  done
  echo "$best"
}

# wall_seconds COMMAND...: the wall seconds of one run of COMMAND, to the
# millisecond; its output is thrown away. For rounds that alternate commands.
wall_seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# best_cpu: "USER SYS" seconds of the best run of the last best_of or
# best_after.
best_cpu() { cat "$timing.cpu"; }

# peak_mib COMMAND...: the peak resident memory of one run, in MiB.
peak_mib() {
  /usr/bin/time -f %M -o "$timing" "$@" >/dev/null 2>&1
  echo $(( $(tail -n 1 "$timing") / 1024 ))
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
