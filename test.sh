#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the Debian packages, a short regression run of each fuzz target, the
# split job under ThreadSanitizer, and the core again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ -z "${VARNBROOK_QUICK:-}" ]; then
  echo "== Debian packages (build-deb/)"
  scripts/build-packages.sh
  packaging/check-packages.sh

  if [ -x fuzz/run.sh ]; then
    echo "== fuzz regression"
    fuzz/run.sh --regression
  fi

  echo "== thread sanitizer (the split job reads compressed input on a second thread, gzip and zstd output is compressed on workers)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNBROOK_BUILD_UI=OFF -DVARNBROOK_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DVARNBROOK_TEST_TIMEOUT=600 >/dev/null
  cmake --build build-tsan -j "$jobs" --target engine_tests compression_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(GZipSplit|GZipOutput|CompressedSplit|SplitJob|ParallelSplit|DomainRouting|(Layouts/)?DomainStats(OfLayout)?|MergedSplit|LiveSplit|LiveOutputs|ZstdFrames|((Sizes|Levels)/)?(ParallelGZip|GZipMembers))\.'

  echo "== sanitizer build (core and command line; the window stays out)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNBROOK_SANITIZE=ON \
        -DVARNBROOK_BUILD_UI=OFF -DVARNBROOK_BUILD_BENCH=OFF -DVARNBROOK_TEST_TIMEOUT=600 >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
