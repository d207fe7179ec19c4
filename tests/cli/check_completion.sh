#!/usr/bin/env bash
# Checks the bash completion of varnbrook-split under the real
# bash-completion: every option that --help prints is offered, provider
# names and levels after their options, file names for the arguments.
#   check_completion.sh PROGRAM COMPLETION
set -eo pipefail
here=$(dirname "$0")
. "$here/help_options.sh"
program=$1
completion=$2

library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "bash-completion is not installed ($library)" >&2; exit 1; }
. "$library"
. "$completion"
function=$(complete -p varnbrook-split | sed -nE 's/.*-F ([^ ]+) varnbrook-split$/\1/p')
[ -n "$function" ] || { echo "no completion function registered for varnbrook-split" >&2; exit 1; }

# The words bash offers after the command line given as arguments; the last
# argument is the word being completed. Words come as bash splits them: "="
# is a word of its own, written without blanks around it in the line.
Complete()
{
    COMP_WORDS=(varnbrook-split "$@")
    COMP_CWORD=$#
    COMP_LINE=varnbrook-split
    local word previous=
    for word in "$@"; do
        if [ "$word" = = ] || [ "$previous" = = ]; then COMP_LINE+=$word; else COMP_LINE+=" $word"; fi
        previous=$word
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" varnbrook-split "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
Expect()
{
    local expected=$1
    shift
    local got
    got=$(Complete "$@")
    if [ "$got" != "$expected" ]; then
        echo "varnbrook-split $*<TAB>: expected '$expected', got '$got'" >&2
        failed=1
    fi
}

offered=" $(Complete -) "
for token in $(HelpOptions "$program"); do
    [[ $offered == *" $token "* ]] || { echo "option not completed: $token" >&2; failed=1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir logs
touch access.log access.log.1.gz other.txt

Expect '1und1 hosteurope none vhost' -p ''
Expect 'vhost' -p v
Expect 'combined_host_last vhost_combined' --log-format ''
Expect 'vhost_combined' --log-format = v
Expect 'hosteurope' --provider h
Expect 'hosteurope' --provider = h
Expect '1 10 11 12 13 14 15 16 17 18 19 2 3 4 5 6 7 8 9' --level ''
Expect '1 10 11 12 13 14 15 16 17 18 19' --level 1
Expect '--keep-domain' --keep
Expect '' -d ''
Expect 'access.log access.log.1.gz' acc
Expect 'access.log access.log.1.gz' -p hosteurope -d example.com acc
Expect 'logs' -e access.log lo
Expect 'access.log access.log.1.gz' --stats acc
Expect 'nobody' --user nobo
Expect 'logs' -e --link lo

[ "$failed" -eq 0 ] && echo "completion offers: $(echo $offered)"
exit "$failed"
