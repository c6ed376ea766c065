#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: once in a plain build, once under
# AddressSanitizer with UndefinedBehaviorSanitizer; the tests labelled tsan (those of concurrent
# code) run a third time under ThreadSanitizer; then, when clang is there, runs each fuzz target
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

echo "== build"
scripts/build.sh build -DKVLAB_BUILD_TESTS=ON
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build with address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DKVLAB_BUILD_TESTS=ON -DKVLAB_SANITIZE="address;undefined"
echo "== tests under address and undefined-behaviour sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== build with thread sanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVLAB_BUILD_TESTS=ON -DKVLAB_SANITIZE=thread >/dev/null
cmake --build build-tsan --target kvlab_tsan_tests
echo "== tests labelled tsan under thread sanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz targets (clang, libFuzzer)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVLAB_BUILD_TESTS=OFF -DKVLAB_FUZZ=ON >/dev/null
  cmake --build build-fuzz --target fuzzers
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"
else
  echo "== fuzz targets skipped: no clang"
fi
