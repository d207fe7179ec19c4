#!/usr/bin/env bash
# systemd-analyze verify accepts the packaged template unit of the live
# set-up, as an instance, with no warning: its syntax, the program it runs
# (this build's, in place of /usr/bin/varnbrook-split) and the manual page
# its Documentation= names (the package's, found through MANPATH).
#   check_systemd_unit.sh PROGRAM UNIT MANPAGE
set -euo pipefail
program=$1
unit=$2
manpage=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (scripts/setup.sh installs systemd)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
zcat -f -- "$manpage" >"$work/man/man1/varnbrook-split.1"
grep -q '^ExecStart=/usr/bin/varnbrook-split ' "$unit" || { echo "the unit does not run /usr/bin/varnbrook-split" >&2; exit 1; }
grep -q '^WantedBy=' "$unit" || { echo "the unit has no [Install] target" >&2; exit 1; }
sed "s|/usr/bin/varnbrook-split|$program|g" "$unit" >"$work/varnbrook-live@test.service"

status=0
report=$(MANPATH="$work/man" systemd-analyze verify "$work/varnbrook-live@test.service" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
    echo "systemd-analyze verify (status $status):" >&2
    echo "$report" >&2
    exit 1
fi
echo "systemd-analyze verify accepts the unit"
