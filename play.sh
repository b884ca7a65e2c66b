#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it as the installed command does. A
# screen reader reads every line printed here before the game, so once everything is built this
# prints nothing; on a first run, a line for what it installs and one for the build. What the
# tools print goes to a log, which is named only if something fails.
set -euo pipefail
cd "$(dirname "$0")"

# shellcheck source=tools/lib.sh
source tools/lib.sh
# A player runs this: the log's end, read aloud, would bury the line that names it.
TempLog play
logTail=0

# The build's lines go to the log. A step that compiles, links or generates anything brings the
# one line that says the game is being built, so that a long rebuild is not a silent wait.
Build() {
  local announced=$1 line
  cmake --build build --target guess-by-ear -j "$(nproc)" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if ! $announced && [[ $line =~ ^\[\ *[0-9]+%\]\  && $line != *"] Built target "* ]]; then
      echo "Building the game."
      announced=true
    fi
  done
}

# Its own lines say what it installs, or what an administrator has to install (status 3), which
# is all there is to say.
status=0
GBE_INSTALL_LOG=$log tools/install-deps.sh play || status=$?
[ "$status" -ne 3 ] || exit 1
[ "$status" -eq 0 ] || Fail "Installing what the game needs failed."

announced=false
if [ ! -f build/CMakeCache.txt ]; then
  echo "Building the game; the first time takes a minute or two."
  announced=true
  Quietly "Setting up the build" cmake -S . -B build
fi
Build "$announced" || Fail "Building the game failed."

DropLog
trap - EXIT
# As the installed command starts it: in the player's own voice folder when guess-by-ear-voice
# has made a voice there, in the game's own folder otherwise.
exec build/games/guess-by-ear
