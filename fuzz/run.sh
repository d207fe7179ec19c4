#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs them.
#
#   fuzz/run.sh [SECONDS]        each target for SECONDS (default 60), one
#                                after the other, growing fuzz/corpus-work/
#   fuzz/run.sh --regression     each target over its seed corpus plus a
#                                fixed number of generated inputs; for CI
#   fuzz/run.sh --build          only build
#
# Set FUZZ_TARGETS to run a subset ("gzip_reader split_job wildcard_match"),
# FUZZ_RUNS to change the regression's number of inputs (default 20000) and
# FUZZ_BUILD_DIR to build elsewhere (default build-fuzz at the top).
# Crashes are written to fuzz/corpus-work/crashes/; the run stops at the
# first and exits non-zero.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-"gzip_reader compressed_readers split_job wildcard_match merged_input"}
work=$here/corpus-work

mode=timed
seconds=60
case "${1:-}" in
  --regression) mode=regression ;;
  --build) mode=build ;;
  '') ;;
  *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS | --regression | --build]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ is needed (Debian: clang libclang-rt-14-dev libfuzzer-14-dev)" >&2; exit 1; }

echo "== building fuzz targets in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
[ "$mode" = build ] && exit 0

mkdir -p "$work/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

options() { # target
  local dict=$here/$1.dict
  printf -- '-timeout=20 -rss_limit_mb=2048 -artifact_prefix=%s/crashes/%s- -print_final_stats=1' "$work" "$1"
  [ -f "$dict" ] && printf -- ' -dict=%s' "$dict"
  # The split job pads some inputs to cross a 32 KiB chunk seam; give it
  # room for a log behind the option bytes.
  [ "$1" = split_job ] && printf -- ' -max_len=8192'
  [ "$1" = wildcard_match ] && printf -- ' -max_len=32'
  return 0
}

status=0
for t in $targets; do
  bin=$build/fuzz_$t
  seeds=$here/seeds/$t
  if [ "$mode" = regression ]; then
    # A fresh corpus each time: the result depends only on the seeds, the
    # fixed random seed and the number of runs.
    scratch=$(mktemp -d)
    echo "== fuzz regression: $t"
    # shellcheck disable=SC2046
    if ! "$bin" $(options "$t") -seed=1 -runs="${FUZZ_RUNS:-20000}" "$scratch" "$seeds" >"$scratch.log" 2>&1; then
      tail -n 60 "$scratch.log"
      status=1
    else
      grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch.log" || true
    fi
    rm -rf "$scratch" "$scratch.log"
  else
    mkdir -p "$work/$t"
    echo "== fuzzing $t for ${seconds}s (corpus: fuzz/corpus-work/$t)"
    # shellcheck disable=SC2046
    "$bin" $(options "$t") -max_total_time="$seconds" "$work/$t" "$seeds" || status=1
  fi
done
exit $status
