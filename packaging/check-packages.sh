#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh left in
# build-deb/: lists their contents and dependencies, checks that each holds
# its files and that varnbrook-split needs nothing of Qt or X, checks the
# live set-up (conffiles, no maintainer script, systemd-analyze on the unit),
# the packaged manual page and completion against the packaged program, runs
# lintian (errors fail, warnings are shown) and lets apt simulate the install.
#   packaging/check-packages.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build-deb}

failed=0
Fail()
{
    echo "FAILED: $*" >&2
    failed=1
}

OnePackage()
{
    local found=("$folder"/"$1"_*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "not exactly one $1 package in $folder" >&2; exit 1; }
    echo "${found[0]}"
}
split_deb=$(OnePackage varnbrook-split)
window_deb=$(OnePackage varnbrook)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every package: its fields, its contents, the files it must hold.
CheckPackage()
{
    local deb=$1 name=$2
    shift 2
    echo "== $name: $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Depends
    dpkg-deb -c "$deb" | awk '{ print "   " $1, $6 }'
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || Fail "$deb is not the package $name"
    for field in Version Maintainer Description Depends; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || Fail "$name has no $field"
    done
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || Fail "$name: Depends not taken from its binary"

    local contents
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    for file in "$@" usr/share/doc/$name/copyright usr/share/doc/$name/changelog.gz; do
        grep -qx "./$file" <<<"$contents" || Fail "$name lacks $file"
    done

    dpkg-deb -x "$deb" "$work/$name"
    local version top
    version=$(dpkg-deb -f "$deb" Version)
    top=$(zcat "$work/$name/usr/share/doc/$name/changelog.gz" | head -n 1)
    [[ $top == "varnbrook ($version) "* ]] || Fail "$name $version: changelog begins with '$top'"
}

CheckPackage "$split_deb" varnbrook-split \
    usr/bin/varnbrook-split \
    usr/share/man/man1/varnbrook-split.1.gz \
    usr/share/bash-completion/completions/varnbrook-split \
    'lib/systemd/system/varnbrook-live@.service' \
    etc/varnbrook/example.conf \
    etc/logrotate.d/varnbrook-live
CheckPackage "$window_deb" varnbrook \
    usr/bin/varnbrook \
    usr/share/man/man1/varnbrook.1.gz \
    usr/share/applications/varnbrook.desktop \
    usr/share/icons/hicolor/48x48/apps/varnbrook.png \
    usr/share/icons/hicolor/256x256/apps/varnbrook.png

echo "== the command line stands without Qt and X"
split_depends=$(dpkg-deb -f "$split_deb" Depends)
if grep -qiE 'qt|libx|libgl|libegl|libwayland|libfontconfig|libfreetype' <<<"$split_depends"; then
    Fail "varnbrook-split depends on a desktop library: $split_depends"
fi
if readelf -d "$work/varnbrook-split/usr/bin/varnbrook-split" | grep -iE 'NEEDED.*(qt|libx|libgl)'; then
    Fail "varnbrook-split is linked against a desktop library"
fi
[ -e "$work/varnbrook/usr/bin/varnbrook-split" ] && Fail "the window package carries varnbrook-split too"
echo "Depends: $split_depends"

echo "== the live set-up: kept settings, and nothing that starts on install"
dpkg-deb -e "$split_deb" "$work/split-control"
for file in /etc/logrotate.d/varnbrook-live /etc/varnbrook/example.conf; do
    grep -qx "$file" "$work/split-control/conffiles" || Fail "varnbrook-split: $file is not a conffile"
done
for script in preinst postinst prerm postrm; do
    if [ -e "$work/split-control/$script" ]; then
        Fail "varnbrook-split has a $script: nothing may be enabled or started on install"
    fi
done
tests/packaging/check_systemd_unit.sh "$work/varnbrook-split/usr/bin/varnbrook-split" \
    "$work/varnbrook-split/lib/systemd/system/varnbrook-live@.service" \
    "$work/varnbrook-split/usr/share/man/man1/varnbrook-split.1.gz" || Fail "systemd unit"

echo "== the packaged manual page and completion against the packaged program"
tests/cli/check_manpage.sh "$work/varnbrook-split/usr/bin/varnbrook-split" \
    "$work/varnbrook-split/usr/share/man/man1/varnbrook-split.1.gz" || Fail "manual page"
tests/cli/check_completion.sh "$work/varnbrook-split/usr/bin/varnbrook-split" \
    "$work/varnbrook-split/usr/share/bash-completion/completions/varnbrook-split" || Fail "bash completion"

echo "== lintian"
# Errors fail; warnings and notes are shown for the reader.
lint_status=0
lint=$(lintian --fail-on error -I "$split_deb" "$window_deb" 2>&1) || lint_status=$?
grep -v '^running with root privileges' <<<"$lint" || true
[ "$lint_status" -eq 0 ] || Fail "lintian reports errors"

echo "== apt, simulated"
for deb in "$split_deb" "$window_deb"; do
    if ! apt-get install --simulate -qq "$(realpath "$deb")" >"$work/apt.log" 2>&1; then
        cat "$work/apt.log" >&2
        Fail "apt cannot install $deb"
    else
        echo "$(basename "$deb"): installable here"
    fi
done
# On a system with nothing installed at all, what would apt bring along with
# the command line? Needs the package lists, which a fresh machine has after
# scripts/setup.sh.
if [ -n "$(apt-cache policy libc6 | sed -n 's/^ *Candidate: *//p' | grep -v none)" ]; then
    : >"$work/empty-status"
    if apt-get install --simulate -o Dir::State::status="$work/empty-status" \
            "$(realpath "$split_deb")" >"$work/apt.log" 2>&1; then
        closure=$(awk '/^Inst/ { print $2 }' "$work/apt.log" | tr '\n' ' ')
        echo "varnbrook-split on an empty system brings: $closure"
        grep -qiE 'qt|libx|libgl|libegl|libwayland' <<<"$closure" && Fail "varnbrook-split pulls in desktop libraries"
    else
        cat "$work/apt.log" >&2
        Fail "apt cannot install varnbrook-split on an empty system"
    fi
else
    echo "no package lists: the install on an empty system is not simulated"
fi

if [ "$failed" -ne 0 ]; then
    echo "package checks failed" >&2
    exit 1
fi
echo "package checks passed"
