#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it in its folder.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh play
cmake -S . -B build
cmake --build build --target guess-by-ear -j "$(nproc)"
cd build/guess-by-ear
exec ./guess-by-ear
