#!/usr/bin/env bash
# Checks that the manual page and the README give the exit statuses in the
# words of varnbrook-split --help, so that scripts read one meaning.
#   check_exit_status.sh PROGRAM FILE...   (a FILE may be gzip-compressed roff)
set -euo pipefail
program=$1
shift

# Each status as --help gives it: the number and its words, on one line.
statuses=$("$program" --help | sed -n '/^Exit status:/,$p' | tail -n +2 |
    awk '/^  [0-9]/ { if (s != "") print s; s = $0; next } { s = s " " $0 } END { if (s != "") print s }' |
    tr -s ' ' | sed 's/^ //')
[ -n "$statuses" ] || { echo "--help gives no exit statuses" >&2; exit 1; }

failed=0
for file in "$@"; do
    # The words as a reader sees them: no roff escapes or macros, no
    # Markdown marks, one line.
    flat=$(zcat -f -- "$file" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/^\.[A-Z]*\( \|$\)//' \
        -e 's/`//g' -e 's/^ *[-*] //' | tr '\n' ' ' | tr -s ' ')
    while read -r status words; do
        grep -qF -- "$words" <<<"$flat" ||
            { echo "$(basename "$file"): exit status $status not in the words of --help: $words" >&2; failed=1; }
    done <<<"$statuses"
done
exit $failed
