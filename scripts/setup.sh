#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# and only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config gzip
  zlib1g-dev libisal-dev libgtest-dev libcli11-dev
  libdeflate-dev
  libzstd-dev liblzma-dev libbz2-dev # zstd, xz and bzip2 input; zstd output
  isal pigz
  qt6-base-dev qt6-base-dev-tools
  clang libclang-rt-14-dev libfuzzer-14-dev
  xvfb xauth fonts-urw-base35
  dpkg-dev file lintian bash-completion man-db
  apache2 nginx goaccess curl
  apache2-utils # split-logfile, compared in bench/run_layouts.sh
  parallel
  rsyslog # the central log host of the syslog tests (tests/support/PeerServers.h)
  logrotate systemd # the packaged logrotate configuration and systemd unit, rotation with zstd; checked by tests
  zstd xz-utils bzip2 # fixtures written by the real programs
  python3 # its csv and json read back the tables of --stats in tests/cli
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# apache2 and nginx are test peers, started by the tests on free ports: their
# services must not start on install (both would want port 80, and the second
# package would fail to configure).
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod 755 /usr/sbin/policy-rc.d
  trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
