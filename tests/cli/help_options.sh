# Sourced by the checks of the manual page and the bash completion: what
# varnbrook-split's own --help says it accepts.

# Every option token (-x, --long) that --help prints, one a line.
HelpOptions()
{
    "$1" --help | grep -oE -- '(^|[[:space:],])--?[A-Za-z0-9][A-Za-z0-9-]*' |
        sed -E 's/^[[:space:],]+//' | sort -u
}

# The names of the positional arguments, from the "Positionals:" section.
HelpArguments()
{
    "$1" --help | sed -n '/^Positionals:/,/^$/p' | sed -nE 's/^  ([A-Z][A-Z0-9_]*).*/\1/p' | sort -u
}
