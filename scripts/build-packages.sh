#!/usr/bin/env bash
# Builds the Debian packages varnbrook-split and varnbrook: a Release build
# in build-deb/ with Debian's hardening flags, installed under /usr by
# CPack. The .deb files are left in build-deb/.
#   scripts/build-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

# Debian's build flags (stack protector, fortify, relro, bind-now); the
# Release flags that CMake adds after them keep the program's -O3.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP="$PWD/packaging/strip.sh" \
      -DVARNBROOK_BUILD_TESTS=OFF -DVARNBROOK_BUILD_BENCH=OFF >/dev/null
cmake --build build-deb -j "$(nproc)"
rm -f build-deb/*.deb
(cd build-deb && cpack -G DEB)
ls -l build-deb/*.deb
