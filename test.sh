#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds and runs them
# all again with AddressSanitizer and UndefinedBehaviorSanitizer but for the screen readers'
# sessions; last, where wine is installed and always in CI, cross-builds the Windows program
# and tests it under wine. GBE_JOBS (default: every core) is how many compilers and tests run
# at once; CI runs three releases side by side and gives each a share.
#
# A screen reader reads every line printed, so what apt and the builds print goes to a log,
# named in the first line, named again if a step fails and removed once all went well; ctest's
# own lines, the tests' results, stay on the terminal.
set -euo pipefail
cd "$(dirname "$0")"

# shellcheck source=tools/lib.sh
source tools/lib.sh
TempLog test
echo "The output of apt and of the builds goes to $log"

# Its own line says what it installs.
GBE_INSTALL_LOG=$log tools/install-deps.sh test || Fail "Installing what the tests need failed."
# The Windows program is tested under wine in CI, and wherever its tools are installed.
# Debian testing is at times without wine, which leaves it while a package it needs is mended;
# there the Windows program cannot be tested, and one line says so.
windows=false
if [ "${CI:-}" = true ] || { command -v wine && command -v i686-w64-mingw32-g++-win32; } >/dev/null; then
  # Not grep -q: it would stop reading at the match, and apt-cache, cut off by that, would fail
  # the pipeline.
  if command -v wine >/dev/null || apt-cache policy wine 2>/dev/null | grep 'Candidate: [^(]' >/dev/null; then
    windows=true
    GBE_INSTALL_LOG=$log tools/install-deps.sh windows ||
      Fail "Installing what wine's tests need failed."
  else
    echo "This system's apt sources have no wine, so the Windows program is not tested here."
  fi
fi
jobs=${GBE_JOBS:-$(nproc)}
echo "Building the game and its tests."
# GBE_WERROR=ON (CI sets it) makes any warning in our own code fail the build, with either
# compiler; a contributor's build only warns.
werror=${GBE_WERROR:-OFF}
Quietly "Setting up the build" cmake -S . -B build -DGBE_WERROR="$werror"
Quietly "Building the game and its tests" cmake --build build -j "$jobs"
# A screen reader's session plays the game under fenrir, or under Orca in a terminal on Xvfb with
# AT-SPI and speech-dispatcher, and times keys against speech; so they run after the rest, not
# beside it. Each plays once, as a player hears a session once: a line not heard whole fails.
# The Orca sessions need namespaces of their own: root's, or without root a user namespace,
# which some kernels refuse to a user; there one line says they are left out.
leftOut=()
if [ "$(id -u)" -ne 0 ] &&
  ! unshare --user --map-root-user --pid --fork --mount --net true >/dev/null 2>&1; then
  leftOut=(-LE screen-reader-orca)
  echo "The Orca sessions are left out: they need root or a user namespace, which this kernel" \
    "refuses to this user."
fi
ScreenReaders() {
  ctest --test-dir "$1" --output-on-failure -j "$(nproc)" -L screen-reader "${leftOut[@]}"
}
ctest --test-dir build --output-on-failure -j "$jobs" -LE 'windows|screen-reader'
ScreenReaders build

# Any finding aborts the test that made it (tools/lib.sh's sanitizerOptions). The screen
# readers' sessions are left out here: under them the game takes the same keys down the same
# paths as in the terminal tests, which run sanitized, so a second session of each would find
# nothing new, and they are the slowest tests (the Orca ones one at a time, half a minute each).
echo "Building them again with the sanitizers."
Quietly "Setting up the sanitizers' build" \
  cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DGBE_SANITIZE=ON -DGBE_WERROR="$werror"
Quietly "Building with the sanitizers" cmake --build build-sanitize -j "$jobs"
env "${sanitizerOptions[@]}" \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE 'package|screen-reader'

if $windows; then
  echo "Building the Windows program."
  Quietly "Setting up the Windows build" cmake --preset windows
  Quietly "Building the Windows program" cmake --build --preset windows -j "$jobs"
  Quietly "Setting up the build for wine's tests" \
    cmake -S . -B build -DGBE_WINDOWS_GAME_DIR="$PWD/build-windows/guess-by-ear"
  Quietly "Building for wine's tests" cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs" -L windows
fi
