#!/usr/bin/env bash
# The "Many servers" recipe of the README, run on this machine: GNU parallel
# splits each server's log as a job of its own (--sshlogin : runs the jobs
# here instead of on other machines), then each domain's pieces are merged
# by time. The result must equal one merging run over all the logs.
#   check_parallel_recipe.sh VARNBROOK_SPLIT
set -euo pipefail
split=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v parallel >/dev/null || fail "GNU parallel is missing: install the Debian package parallel (scripts/setup.sh)"
parallel --will-cite --version 2>/dev/null | grep -q 'GNU parallel' ||
  fail "the parallel on PATH is not GNU parallel (moreutils has one of that name)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir logs

# Three servers in three zones (+0100, +0000, -0500), records of five
# domains a second or two apart, ties between servers included.
for server in 1 2 3; do
  awk -v server="$server" 'BEGIN {
    srand(40 + server)
    split("example.com www.example.com shop.example.net blog.example.org static.example.org", domain, " ")
    zone = server == 1 ? 1 : server == 2 ? 0 : -5
    t = 8 * 3600 + zone * 3600
    for (i = 0; i < 3000; i++) {
      t += int(rand() * 3)
      printf "10.0.0.%d - - [16/Dec/2026:%02d:%02d:%02d %s%02d00] \"GET /s%d/%d HTTP/1.1\" 200 %d %s \"-\" \"UA\"\n",
        server, int(t / 3600), int(t / 60) % 60, t % 60, zone < 0 ? "-" : "+", zone < 0 ? -zone : zone,
        server, i, int(rand() * 9000), domain[1 + int(rand() * 5)]
    }
  }' > "logs/web$server.log"
  gzip "logs/web$server.log"
done

# The recipe: one job per server log, then one merge per domain.
parallel --will-cite --plus --sshlogin : --transferfile {} --return 'pieces/{/..}' --cleanup \
  "$split" -q -e {} 'pieces/{/..}/{domain}.log' ::: logs/*.log.gz 2> parallel.err ||
  fail "the split jobs failed: $(cat parallel.err)"
[ "$(ls logs | wc -l)" -eq 3 ] || fail "--cleanup took the logs away"
mkdir -p merged
find pieces -name '*.log' -printf '%f\n' | sort -u |
  parallel --will-cite "$split" -q -p none --merge 'pieces/*/{}' 'merged/{}'

# One merging run over all the logs, and, to show that the order matters,
# one that reads them one after another.
"$split" -q -e --merge logs/*.log.gz 'direct/{domain}.log'
"$split" -q -e logs/*.log.gz 'concatenated/{domain}.log'

[ "$(ls direct | wc -l)" -eq 5 ] || fail "expected five domains, got: $(ls direct)"
diff -r direct merged > /dev/null || fail "the recipe's result differs from one merging run: $(diff -rq direct merged)"
! diff -r direct concatenated > /dev/null || fail "merging changed nothing: the logs do not interleave"
echo "the recipe gives what one merging run gives: $(cat direct/* | wc -l) records in $(ls direct | wc -l) files"
