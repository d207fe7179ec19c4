#!/usr/bin/env bash
# Checks the manual page of varnbrook-split against the program itself:
# every option and argument that --help prints and every counter a run
# prints are described, the sections a reader looks for are there, and
# the page formats without a warning.
#   check_manpage.sh PROGRAM MANPAGE      (MANPAGE may be gzip-compressed)
set -euo pipefail
here=$(dirname "$0")
. "$here/help_options.sh"
program=$1
page=$2

# The page's text as a reader sees the words: no minus escapes, no fonts.
text=$(zcat -f -- "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g')
Described()
{
    grep -qE -- "(^|[^A-Za-z0-9-])$1([^A-Za-z0-9-]|\$)" <<<"$text"
}

failed=0
options=$(HelpOptions "$program")
arguments=$(HelpArguments "$program")
[ -n "$options" ] && [ -n "$arguments" ] || { echo "no options or arguments found in --help" >&2; exit 1; }
for token in $options $arguments; do
    Described "$token" || { echo "not in the manual page: $token" >&2; failed=1; }
done

# The counters of a run over an empty log, by their labels.
counters=$("$program" -p none - - </dev/null 2>&1 >/dev/null | sed -nE 's/^([A-Z][A-Za-z ]*): .*/\1/p')
[ -n "$counters" ] || { echo "the program printed no counters" >&2; exit 1; }
while IFS= read -r label; do
    grep -qF -- "$label:" <<<"$text" || { echo "counter not in the manual page: $label" >&2; failed=1; }
done <<<"$counters"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'SEE ALSO'; do
    grep -qxE -- "\.SH \"?$section\"?" <<<"$text" || { echo "no section $section" >&2; failed=1; }
done

# As lintian formats it: any warning of groff or man fails.
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || { echo "formatting warnings:" >&2; echo "$warnings" >&2; failed=1; }
fi

[ "$failed" -eq 0 ] && echo "manual page describes: $(echo $options $arguments)"
exit "$failed"
