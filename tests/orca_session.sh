#!/usr/bin/env bash
# A desktop of the tests' own for Orca: Xvfb, a session bus, the AT-SPI bus, a dconf store,
# speech-dispatcher whose only voice writes what it is asked to say to a log, Orca, and a VTE
# terminal (sakura, or with GBE_ORCA_TERMINAL=gnome-terminal, kgx or ptyxis GNOME's terminal,
# its console or ptyxis) running the game from the current folder. Run it as the first process of a PID
# namespace of its own, with a network namespace and a /proc of its own
# (tests/support/orca_desktop.cpp starts it so): when it ends, or is killed, every process it
# started ends with it; Orca's search for other Orcas sees only this one; X's abstract sockets
# are its own (a client from outside comes in by /tmp/.X11-unix), and nothing here reaches the
# network.
#
#   orca_session.sh DIR [ORCA-ARGUMENTS...]
#
# DIR is a folder of the test's own; HOME is DIR/home, and every runtime, state and settings
# folder lies below DIR. An executable DIR/before-orca runs once the session bus is up and
# before Orca starts: it writes Orca's settings as a player would, into the session's own dconf
# store (DIR/home/.config/dconf) or Orca's settings file. What the test reads there: display
# (the X display's number, once the terminal has the keyboard), spoken (the speech log, as
# tests/orca_voice.sh writes it), status (the game's exit status).
# The game starts at the first Enter, and the terminal closes at the next.
set -u

dir=$1
shift
gameDir=$PWD
here=$(cd "${0%/*}" && pwd)

mkdir -p "$dir"/home/.config "$dir"/home/.local/share "$dir"/home/.cache "$dir"/speechd/modules
install -d -m 700 "$dir"/run
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config \
  XDG_DATA_HOME=$dir/home/.local/share XDG_CACHE_HOME=$dir/home/.cache \
  XDG_STATE_HOME=$dir/home/.local/state
# GSettings in a dconf store of the session's own, as on a player's desktop: dconf's service,
# started by the session bus, writes it below XDG_CONFIG_HOME, and Orca 50 and later read their
# profiles from it.
unset GSETTINGS_BACKEND DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY SPEECHD_ADDRESS \
  AT_SPI_BUS_ADDRESS NO_AT_BRIDGE SESSION_MANAGER

# At the end, and at SIGTERM, every process started here gets SIGTERM and a moment to end, so
# that Xvfb takes its socket and lock file away; the namespace's end kills whatever is left.
# shellcheck disable=SC2086 # $pids: a word for each process
EndAll() {
  trap - EXIT TERM
  local pids
  pids=$(jobs -p)
  [ -n "$pids" ] || exit
  kill -TERM $pids 2>/dev/null
  for _ in $(seq 100); do
    kill -0 $pids 2>/dev/null || break
    sleep 0.02
  done
  exit
}
trap EndAll EXIT
trap 'exit 143' TERM

# Waits up to 20 s for a condition, checked every 20 ms.
waitFor() {
  for _ in $(seq 1000); do
    if eval "$1"; then return 0; fi
    sleep 0.02
  done
  echo "orca_session: gave up waiting for: $1" >&2
  exit 1
}

# The GTK 4 terminals, kgx and ptyxis, on a screen tall enough that no game scrolls them (see
# where the terminal starts).
case "${GBE_ORCA_TERMINAL:-}" in
kgx | ptyxis) gtk4=true screen=1024x2304 ;;
*) gtk4=false screen=1024x768 ;;
esac
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 ${screen}x24 3>"$dir/display.new" \
  >"$dir/xvfb.log" 2>&1 &
waitFor '[ -n "$(cat "$dir/display.new")" ]'
DISPLAY=:$(tr -d '\n' <"$dir/display.new")
export DISPLAY

# What the bus starts, gnome-terminal's server among them, runs in the bus's own environment:
# a UTF-8 locale, which gnome-terminal's server needs (it exits with status 8 in C), whatever
# locale the tests were started in.
LANG=C.UTF-8 dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
  >"$dir/dbus.log" 2>&1 &
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
waitFor '[ -S "$XDG_RUNTIME_DIR/bus" ]'
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$dir/at-spi.log" 2>&1 &
if [ -x "$dir/before-orca" ]; then
  "$dir/before-orca" >"$dir/before-orca.log" 2>&1 || {
    echo "orca_session: $dir/before-orca failed: $(tail -n 3 "$dir/before-orca.log")" >&2
    exit 1
  }
fi

: >"$dir/spoken"
# speech-dispatcher's generic module, handing orca_voice.sh the rate as it is (-100 to 100)
# and cutting utterances nowhere. libao's null driver as the audio output, which the module
# needs to load at all.
cat >"$dir/speechd/speechd.conf" <<EOF
CommunicationMethod "unix_socket"
SocketPath "$dir/speechd/speechd.sock"
AudioOutputMethod "libao"
LogLevel 1
LogDir "$dir/speechd"
DefaultLanguage "en"
AddModule "log" "sd_generic" "log.conf"
DefaultModule "log"
EOF
cat >"$dir/speechd/modules/log.conf" <<EOF
GenericExecuteSynth "'$here/orca_voice.sh' '\$DATA' '\$RATE' \$PUNCT"
GenericPunctNone "none ''"
GenericPunctSome "some '()[]{};:'"
GenericPunctMost "most '()[]{};:'"
GenericPunctAll "all ''"
GenericDelimiters "~"
GenericMaxChunkLength 100000
GenericRateAdd 0
GenericRateMultiply 100
GenericRateForceInteger 1
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
DefaultVoice "en"
EOF
# With GBE_ORCA_VOICE=espeak-ng, speech-dispatcher's own espeak-ng module speaks instead, aloud,
# to the PulseAudio server the environment names (PULSE_SERVER): the benchmarks' private one.
if [ "${GBE_ORCA_VOICE:-}" = espeak-ng ]; then
  sed -i -e 's/^AudioOutputMethod .*/AudioOutputMethod "pulse"/' \
    -e 's/^AddModule .*/AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"/' \
    -e 's/^DefaultModule .*/DefaultModule "espeak-ng"/' "$dir/speechd/speechd.conf"
  : >"$dir/speechd/modules/espeak-ng.conf"
fi
echo 'default_driver=null' >"$HOME/.libao"
GBE_SPOKEN_LOG=$dir/spoken speech-dispatcher -s -t 0 -C "$dir/speechd" >"$dir/speechd.log" 2>&1 &
waitFor '[ -S "$dir/speechd/speechd.sock" ]'
# Orca reaches speech-dispatcher where it looks for it, through tests/speech_proxy.py, which
# keeps each message's text as speech-dispatcher got it, for the voice.
mkdir -p "$XDG_RUNTIME_DIR/speech-dispatcher"
python3 "$here/speech_proxy.py" "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" \
  "$dir/speechd/speechd.sock" "$dir/messages" >"$dir/speech-proxy.log" 2>&1 &
waitFor '[ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ]'

orca "$@" >"$dir/orca.log" 2>&1 &
orca=$!
# Orca greets once it speaks (aloud, a moment for it).
if [ "${GBE_ORCA_VOICE:-}" = espeak-ng ]; then
  sleep 3
else
  waitFor 'grep -q "^said" "$dir/spoken" || ! kill -0 $orca 2>/dev/null'
fi
kill -0 $orca 2>/dev/null || {
  echo "orca_session: Orca ended: $(tail -n 3 "$dir/orca.log")" >&2
  exit 1
}

# The game starts at Enter, as from a shell: Orca reads new text only after a key.
cat >"$dir/play" <<EOF
#!/bin/sh
read -r line
cd '$gameDir' && ./guess-by-ear
echo \$? >'$dir/status'
read -r line
: >'$dir/closed'
EOF
chmod +x "$dir/play"
# The terminal: sakura, or with GBE_ORCA_TERMINAL=gnome-terminal Debian's GNOME one, whose
# window belongs to its server (started by the session bus) and whose client --wait keeps
# until the game's shell ends. gnome-terminal refuses to start in a locale that is not UTF-8.
# With GBE_ORCA_TERMINAL=kgx, GNOME's console, a GTK 4 program: drawn without OpenGL, which
# Xvfb lacks; the session ends it once the game's shell has ended (see the end). With
# GBE_ORCA_TERMINAL=ptyxis, GNOME's other GTK 4 terminal, the same way, as an instance of its
# own (-s).
# The pointer to the screen's far corner, off every window, before the terminal maps: X gives
# the keyboard to the window under the pointer until a window takes it, and GTK 4 counts such
# a window active; kgx's window, mapped under the pointer that Xvfb puts at the screen's middle,
# is active at once, and when the keyboard is given to it the window turns inactive and active
# again within a few milliseconds. Orca 51 keeps the inactive one of those two changes (it drops
# the second as one of "multiple instances in short time"), takes the window for inactive, and
# then reads nothing the terminal prints, all game long.
xdotool mousemove "$((${screen%x*} - 1))" "$((${screen#*x} - 1))"
case "${GBE_ORCA_TERMINAL:-sakura}" in
gnome-terminal)
  LC_ALL=C.UTF-8 gnome-terminal --wait -- "$dir/play" >"$dir/terminal.log" 2>&1 &
  terminal=$!
  find=(--class gnome-terminal)
  ;;
kgx)
  LC_ALL=C.UTF-8 GDK_BACKEND=x11 GSK_RENDERER=cairo LIBGL_ALWAYS_SOFTWARE=1 kgx -- "$dir/play" \
    >"$dir/terminal.log" 2>&1 &
  terminal=$!
  find=(--pid "$terminal")
  ;;
ptyxis)
  # ptyxis's agent starts the command through `systemd-run --user --scope` wherever systemd-run
  # is installed, which fails without a user's systemd manager, as here: the tab says
  # "(Failed)" and the game never runs. A systemd-run that fails at once (at its --version)
  # stands first on ptyxis's PATH, and the agent then starts the command itself.
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\nexit 1\n' >"$dir/bin/systemd-run"
  chmod +x "$dir/bin/systemd-run"
  PATH=$dir/bin:$PATH LC_ALL=C.UTF-8 GDK_BACKEND=x11 GSK_RENDERER=cairo LIBGL_ALWAYS_SOFTWARE=1 \
    ptyxis -s -- "$dir/play" >"$dir/terminal.log" 2>&1 &
  terminal=$!
  find=(--pid "$terminal")
  ;;
*)
  sakura -x "$dir/play" >"$dir/terminal.log" 2>&1 &
  terminal=$!
  find=(--pid "$terminal")
  ;;
esac
# No window manager: give the terminal's window the keyboard, as a click would.
window=$(xdotool search --sync --onlyvisible "${find[@]}" 2>/dev/null | head -n 1)
# A GTK 4 terminal's window is made taller than the game's longest session, and left short of
# the pointer's corner: once VTE 0.84 for GTK 4 scrolls, it tells of the new lines as an insertion
# as long as the text that scrolled away, which starts inside the line before them, and Orca 51
# reads that earlier line ("Tries: 1" after the second guess, whose "Too High!" is never said).
if $gtk4 && [ -n "$window" ]; then
  xdotool windowsize --sync "$window" 1000 2200
fi
greeted=$(grep -c "^said" "$dir/spoken")
[ -n "$window" ] && xdotool windowfocus --sync "$window"
# Orca says where the keyboard went ("sakura frame", "page tab") a moment after its greeting. A
# key typed before that can leave Orca 48 reading none of the terminal's text, all game long:
# wait until it has spoken, and should it not within half a second, take the keyboard away and
# give it back, a few times at most. Counted from before the focus: what Orca says at once
# counts, and the keyboard is not taken away from a terminal Orca has already named.
root=$(xdotool search --maxdepth 0 --name "" 2>/dev/null | head -n 1)
for _ in $(seq 10); do
  for _ in $(seq 25); do
    [ "$(grep -c "^said" "$dir/spoken")" -gt "$greeted" ] && break 2
    sleep 0.02
  done
  [ -n "$window" ] && [ -n "$root" ] &&
    xdotool windowfocus --sync "$root" && xdotool windowfocus --sync "$window"
done
# A GTK 4 terminal's window is given the keyboard a moment after it maps, often before Orca 48
# knows the program: Orca then takes the window's activation for a vanished object's, never
# gets the terminal's focus, and keeps its default script, which speaks no inserted text. Once
# Orca has named the window, the keyboard is taken away, and given back half a second later, so
# that Orca 48 and 51 each see the window turn inactive and active; the session goes on once
# Orca has named the terminal's tab: "Tab 1" in kgx, the command's path in ptyxis.
if $gtk4 && [ -n "$window" ] && [ -n "$root" ]; then
  tab=" Tab 1$"
  [ "$GBE_ORCA_TERMINAL" = ptyxis ] && tab="/play$"
  # shellcheck disable=SC2034 # read in waitFor's condition
  named=$(grep -c "$tab" "$dir/spoken")
  xdotool windowfocus --sync "$root"
  sleep 0.5
  xdotool windowfocus --sync "$window"
  waitFor '[ "$(grep -c "$tab" "$dir/spoken")" -gt "$named" ]'
fi
mv "$dir/display.new" "$dir/display"
# kgx 51 keeps its window once the game's shell has ended; the session ends a GTK 4 terminal
# then.
if $gtk4; then
  while kill -0 $terminal 2>/dev/null && [ ! -e "$dir/closed" ]; do sleep 0.05; done
  exit
fi
wait $terminal
