#!/bin/sh
# Sets up the wine prefix the Windows tests share: setup-wine-prefix.sh SOUND-PROBE.EXE
# WINEPREFIX, HOME, WINEDEBUG and WINEDLLOVERRIDES come from the environment.
set -eu
wineboot -i
# The first programs to open a sound device in a new prefix register wine's audio endpoints,
# and several doing so at once can fail ("the driver was not enabled"): one does it here, alone.
printf 'pcm.!default { type null }\n' >"$HOME/alsa-setup.conf"
ALSA_CONFIG_PATH="$HOME/alsa-setup.conf" wine "$1" open none.fsb >/dev/null
wineserver -w
