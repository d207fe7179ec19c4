# bash completion for varnbrook-split: options, provider names, log format
# presets, compression levels, users for --user, and file names for the inputs,
# the output, the templates and the table of --stats.

_varnbrook_split()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -p | --provider)
            COMPREPLY=($(compgen -W '1und1 hosteurope vhost none' -- "$cur"))
            return
            ;;
        --log-format)
            # the presets; a format string of the user's own otherwise (its
            # items separated by spaces, tabs, commas or pipes; \t is a tab)
            COMPREPLY=($(compgen -W 'vhost_combined combined_host_last' -- "$cur"))
            return
            ;;
        --level)
            # gzip 1 to 9, zstd 1 to 19
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19' -- "$cur"))
            return
            ;;
        --max-files)
            return
            ;;
        --stats)
            _filedir
            return
            ;;
        --user)
            # the user; a :GROUP is the user's own to type
            COMPREPLY=($(compgen -u -- "$cur"))
            return
            ;;
        -d | --domain | -h | --help | --version)
            # a pattern of the user's own, or nothing after these
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-p --provider --log-format -d --domain -m --mix
            -k --keep-domain -r --strip-request -z --compress --zstd
            -1 -2 -3 -4 -5 -6 -7 -8 -9 --level -f --force -a --append
            -e --each-domain -q --quiet -h --help --version
            --merge --live --max-files --pid-file --syslog --link --user --stats --list' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _varnbrook_split varnbrook-split

# ex: filetype=sh
