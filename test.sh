#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds and runs them
# all again with AddressSanitizer and UndefinedBehaviorSanitizer; last, where wine is installed
# and always in CI, cross-builds the Windows program and tests it under wine.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
# The Windows program is tested under wine in CI, and wherever its tools are installed.
windows=false
if [ "${CI:-}" = true ] || { command -v wine && command -v i686-w64-mingw32-g++-win32; } >/dev/null; then
  windows=true
  tools/install-deps.sh windows
fi
cmake -S . -B build
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE windows

# Any finding aborts the program that made it, so the test that ran it fails; the game started
# by the end-to-end tests inherits the same options.
cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DGBE_SANITIZE=ON
cmake --build build-sanitize -j "$(nproc)"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" -LE package

if $windows; then
  cmake --preset windows
  cmake --build --preset windows -j "$(nproc)"
  cmake -S . -B build -DGBE_WINDOWS_GAME_DIR="$PWD/build-windows/guess-by-ear"
  cmake --build build -j "$(nproc)"
  ctest --test-dir build --output-on-failure -j "$(nproc)" -L windows
fi
