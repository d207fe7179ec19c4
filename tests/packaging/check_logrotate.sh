#!/usr/bin/env bash
# Debian's logrotate, with the packaged configuration (its paths moved into
# a temporary folder and a state file there), rotates the outputs of a live
# run started as the packaged unit starts it, with the packaged example
# settings, while a batch run splits another log: the batch run completes
# untouched, and the live run lets go of the moved files and writes on into
# new ones. A pid file that a killed run left behind, whose process ID now
# names another process, sends that process nothing; a file planted beside
# the pid file is never taken over as it.
#   check_logrotate.sh PROGRAM LOGROTATE-CONFIG EXAMPLE-SETTINGS
set -euo pipefail
program=$1
config=$2
settings=$3
command -v logrotate >/dev/null || { echo "logrotate is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
live= batch= other=
Cleanup()
{
    exec 3>&- 4>&- 2>/dev/null || true
    for pid in $live $batch $other; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap Cleanup EXIT
trap '' PIPE # a reader that went away is a failure to report, not the end of this script
Fail()
{
    echo "FAILED: $*" >&2
    for file in "$work"/*.err; do [ -s "$file" ] && { echo "== $file" >&2; cat "$file" >&2; }; done
    exit 1
}
# Waits up to ten seconds for a shell condition.
WaitFor()
{
    for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done
    Fail "waited in vain for: $1"
}

Moved()
{
    sed -e "s|/var/log/varnbrook|$work/log|g" -e "s|/run/varnbrook|$work/run|g" "$1"
}
Moved "$config" >"$work/logrotate.conf"
grep -qF "$work/log/*/*.log {" "$work/logrotate.conf" || Fail "the configuration names no outputs under /var/log/varnbrook"
Moved "$settings" >"$work/settings"
# shellcheck disable=SC1091
. "$work/settings"
[ -n "${OPTIONS:-}" ] && [ -n "${OUTPUT:-}" ] || Fail "the example settings lack OPTIONS or OUTPUT"
mkdir -p "$work/log" "$work/run"
mkfifo "$work/live.fifo" "$work/batch.fifo"

Record()
{
    echo "www.example.com:80 192.0.2.1 - - [10/Oct/2024:13:55:0$1 +0200] \"GET /$2 HTTP/1.1\" 200 100 \"-\" \"UA\""
}

# A file where a pid file is made (in a folder others may write), of
# someone who could later write another process's ID into it.
printf 'planted\n' >"$work/run/test.pid.new"
chmod 666 "$work/run/test.pid.new"

# The live run as the unit starts it; this shell is the web server.
# shellcheck disable=SC2086
"$program" --live --pid-file "$work/run/test.pid" $OPTIONS "$work/live.fifo" "$OUTPUT" \
    >"$work/live.out" 2>"$work/live.err" &
live=$!
WaitFor '[ -s "$work/run/test.pid" ]'
[ "$(cat "$work/run/test.pid")" = "$live" ] || Fail "the pid file holds $(cat "$work/run/test.pid"), not $live"
[ "$(stat -c %a "$work/run/test.pid")" = 644 ] || Fail "the pid file has mode $(stat -c %a "$work/run/test.pid")"
[ "$(cat "$work/run/test.pid.new")" = planted ] || Fail "the pid file was written through a planted file"
flock -n -s "$work/run/test.pid" true && Fail "the live run holds no lock on its pid file"
# The pid file of an instance that was killed; its process ID is another
# process's now (SIGHUP would end it).
sleep 60 &
other=$!
echo "$other" >"$work/run/killed.pid"
exec 3>"$work/live.fifo"
Record 1 before >&3
current=$work/log/www.example.com/access.log
WaitFor 'grep -q "GET /before" "$current" 2>/dev/null'

# A batch run in the middle of its input when logrotate comes.
"$program" -q -d example.com "$work/batch.fifo" "$work/batch.log" >"$work/batch.out" 2>"$work/batch.err" &
batch=$!
exec 4>"$work/batch.fifo"
echo '192.0.2.2 - - [10/Oct/2024:13:55:36 +0200] "GET /one HTTP/1.1" 200 1 example.com "-" "UA"' >&4

logrotate --state "$work/state" --force "$work/logrotate.conf" 2>"$work/logrotate.err" ||
    Fail "logrotate failed"
[ -f "$current.1" ] || Fail "logrotate moved nothing: $(ls -R "$work/log")"
kill -0 "$other" 2>/dev/null || Fail "logrotate signalled the process named by a pid file that no run holds"

# The live run has let go of the moved file: the next record starts a new one.
Record 2 after >&3 || Fail "the live run stopped reading its input"
WaitFor 'grep -q "GET /after" "$current" 2>/dev/null'
grep -q "GET /before" "$current.1" || Fail "the moved file lost its record"
grep -q "GET /after" "$current.1" && Fail "the live run wrote on into the moved file"
grep -q "GET /before" "$current" && Fail "the new file holds the old record"

# The batch run goes on to its end as if nothing had happened.
echo '192.0.2.3 - - [10/Oct/2024:13:55:37 +0200] "GET /two HTTP/1.1" 200 1 www.example.com "-" "UA"' >&4 ||
    Fail "the batch run stopped reading its input"
exec 4>&-
status=0
wait "$batch" || status=$?
batch=
[ "$status" -eq 0 ] || Fail "the batch run ended with status $status"
[ "$(grep -c 'GET /one\|GET /two' "$work/batch.log")" -eq 1 ] || Fail "the batch output: $(cat "$work/batch.log")"

# The end of the input ends the live run, which removes its pid file.
exec 3>&-
status=0
wait "$live" || status=$?
live=
[ "$status" -eq 0 ] || Fail "the live run ended with status $status"
[ -e "$work/run/test.pid" ] && Fail "the pid file is left behind"
echo "logrotate rotated the live outputs; the batch run completed"
