#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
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
if $windows; then
  cmake --preset windows
  cmake --build --preset windows -j "$(nproc)"
  cmake -S . -B build -DGBE_WINDOWS_GAME_DIR="$PWD/build-windows/guess-by-ear"
  cmake --build build -j "$(nproc)"
  ctest --test-dir build --output-on-failure -j "$(nproc)" -L windows
fi
