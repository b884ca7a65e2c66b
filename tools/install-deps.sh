#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "play" (build and run the game),
# "package" (also build its Debian package), "test" (also build and run every test), "fuzz"
# (build and run the fuzz targets), "windows" (also cross-build the Windows program and test it
# under wine), "bench" (also run bench/run.sh, which starts PulseAudio and PipeWire servers of
# its own and plays through their tools) or "chroot" (make other releases' systems for CI).
# Uses sudo when not run as root, asking for the password once at most; without sudo, or when
# sudo refuses, names what is missing and the command for an administrator, and fails with
# status 3, after which its caller has nothing to add. A screen reader reads every line printed,
# so apt's own output goes to a log: the one named by GBE_INSTALL_LOG, whose owner names it, or
# one of our own, named in the line that says what is installed, named again on a failure and
# removed once all went well.
set -euo pipefail
# Beside this script, found by its own path alone: the tests run it on a PATH that holds only
# what it needs, and no dirname.
here=${BASH_SOURCE[0]%/*}
[[ ${BASH_SOURCE[0]} == */* ]] || here=.
# shellcheck source=lib.sh
source "$here/lib.sh"

# gettext: msgfmt compiles the game's catalogues of messages in other languages.
play=(cmake make g++ pkg-config libpulse-dev libpipewire-0.3-dev libasound2-dev gettext)
# What dpkg-buildpackage needs to build the Debian packages from debian/, and lintian, which the
# package test runs on them; GoogleTest and groff for the tests the package build runs.
package=("${play[@]}" build-essential debhelper dpkg-dev lintian libgtest-dev groff-base)
# clang and its sanitizer runtime for the sanitizer build of the tests and for the fuzz
# targets; llvm for the symbolizer that names the lines in their reports. The unversioned
# names follow each release's own LLVM.
sanitize=(clang libclang-rt-dev llvm)
# The private sound servers the tests play through, their tools, and libpulse, through which
# the tests kill a server's streams; ALSA's pulse plug-in, an ALSA device that plays at such a
# server in real time.
servers=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  dbus-user-session libpulse-dev pkg-config libasound2-plugins)
# groff-base: the tests check the man page with it. libbenchmark-dev: the tests' build also
# builds the benchmarks. strace: the tests record the game's writes with it. fenrir: the
# tests play the game under this screen reader.
test=("${package[@]}" libgtest-dev groff-base "${sanitize[@]}" libbenchmark-dev "${servers[@]}" strace
  fenrir)
# locales: the sources localedef makes a player's German, French and Spanish locales from, in a
# test's own folder.
test+=(locales)
# Orca's tests: Orca in a VTE terminal (sakura, GNOME's gnome-terminal and its console, kgx,
# which the tests skip where it gives screen readers no text: Debian 12; ptyxis where the
# release has it, Debian 13 and later) under Xvfb, keys
# typed with xdotool, the AT-SPI and session buses, speech-dispatcher with libao (whose null
# driver stands in for a sound card) and a voice that times each utterance with espeak-ng and
# sox; the benchmark has speech-dispatcher speak aloud with its espeak-ng module. dconf's
# service, its GSettings back-end and its command: the session's settings in a real dconf store,
# written before Orca starts, as a player's are (Orca 50 and later keep their profiles there and
# list them with the dconf command).
orca=(orca xvfb sakura gnome-terminal gnome-console xdotool at-spi2-core dbus-daemon
  speech-dispatcher speech-dispatcher-audio-plugins speech-dispatcher-espeak-ng espeak-ng sox python3
  dconf-service dconf-gsettings-backend dconf-cli)
if [ "$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}")" != debian:12 ]; then orca+=(ptyxis); fi
test+=("${orca[@]}")
# The Orca profile command's GSettings cases (Orca 50 and later): a private dconf database on
# its own session bus, read back with dconf, the fixture schemas compiled with GLib's tool, and
# the GObject bindings the command writes through.
test+=(dconf-cli dconf-service dconf-gsettings-backend libglib2.0-bin python3-gi gir1.2-glib-2.0)
# guess-by-ear-voice's tests make voices with both synthesizers and sox, and listen to the
# English one with pocketsphinx.
test+=(espeak-ng flite sox pocketsphinx pocketsphinx-en-us)
# The desktop entry and the AppStream metadata are checked with their own validators.
test+=(desktop-file-utils appstream)
fuzz=("${play[@]}" "${sanitize[@]}")
# "lint": what tools/lint.sh runs, and what a build needs to be configured for clang-tidy.
lint=("${play[@]}" clang-format clang-tidy shellcheck)
# The test list already holds the servers, pw-play and the session bus; aplay plays beside the
# game at an ALSA device, and the resamplers and sox are measured against the game's own.
bench=("${test[@]}" alsa-utils libsamplerate0-dev libsoxr-dev libspeexdsp-dev)
windows=("${test[@]}" g++-mingw-w64-i686 wine wine32:i386)
# tools/test-in-chroot.sh makes each release's system with it.
chroot=(debootstrap)

case "${1:-}" in
play) wanted=("${play[@]}") ;;
package) wanted=("${package[@]}") ;;
test) wanted=("${test[@]}") ;;
fuzz) wanted=("${fuzz[@]}") ;;
lint) wanted=("${lint[@]}") ;;
windows) wanted=("${windows[@]}") ;;
bench) wanted=("${bench[@]}") ;;
chroot) wanted=("${chroot[@]}") ;;
*) Die "usage: $0 play|package|test|fuzz|lint|windows|bench|chroot" 2 ;;
esac

# Each package once, though several purposes list it: the line that names them is read aloud.
missing=()
declare -A listed=()
for pkg in "${wanted[@]}"; do
  [ -z "${listed[$pkg]:-}" ] || continue
  listed[$pkg]=1
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

addI386=false
if [ "$1" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  addI386=true
fi

# sudo asks for the password here or never: `sudo -v` once, where sudo needs one, and every
# later call is `sudo -n`, which never asks, the exit trap's clean-up too. A user who may not use
# sudo, or whose password it did not take, learns what an administrator can run, as one without
# sudo does.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  refused=""
  if ! command -v sudo >/dev/null; then
    refused="sudo is not installed"
  elif ! sudo -n true 2>/dev/null && ! sudo -v -p "[sudo] password for %u, to install what is missing: "; then
    refused="sudo did not let you"
  fi
  if [ -n "$refused" ]; then
    forAdmin="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    if $addI386; then
      forAdmin="dpkg --add-architecture i386 && $forAdmin"
    fi
    {
      echo "Missing packages: ${missing[*]}."
      echo "Installing them needs root, and $refused. An administrator can run, as root:"
      echo "  $forAdmin"
    } >&2
    exit 3
  fi
  sudo=(sudo -n)
fi

ownLog=false
if [ -n "${GBE_INSTALL_LOG:-}" ]; then
  log=$GBE_INSTALL_LOG
  echo "Installing: ${missing[*]}"
else
  TempLog install
  ownLog=true
  echo "Installing: ${missing[*]}; apt's output goes to $log"
fi
exec 3>>"$log"

# A package's own scripts would enable its services and, where systemd runs, start them: a
# screen reader speaking on the console from the next boot, a second sound server for every
# user beside the one they have. These packages are here for their programs alone, so the
# install starts nothing (a policy-rc.d of our own answers 101 to every start, unless the
# system has one, which is left alone) and each unit that one of them newly enabled is disabled
# again, fenrir's console service and the sound servers' user units among them. What their
# dependencies enable is left as the release made it: systemd's own presets (getty@tty1 and
# the others) where the tools bring systemd to a minimal system, and on Debian testing
# user-session-migration.service, a user unit of every graphical session, which
# gsettings-desktop-schemas brings for Orca and sakura. GBE_INSTALL_ROOT moves all this under a
# folder, for the tests.
root=${GBE_INSTALL_ROOT:-}
policy=$root/usr/sbin/policy-rc.d
EnabledUnits() {
  # Either folder may be missing, on a system without systemd.
  { find "$root/etc/systemd/system" "$root/etc/systemd/user" -type l 2>/dev/null || true; } |
    LC_ALL=C sort
}
DisableNewUnits() {
  local link unit scope user owner
  declare -A ours=()
  for pkg in "${missing[@]}"; do ours[${pkg%%:*}]=1; done
  while IFS= read -r link; do
    [ -n "$link" ] || continue
    unit=$(basename "$(readlink "$link")")
    scope=system user=()
    if [[ $link == "$root/etc/systemd/user/"* ]]; then
      scope=user user=(--user)
    fi
    owner=$(dpkg-query -S "*/systemd/$scope/$unit" 2>/dev/null | sed -n '1s/[:,].*//p') || true
    if [ -z "$owner" ] || [ -z "${ours[$owner]:-}" ]; then continue; fi
    if command -v deb-systemd-helper >/dev/null; then
      # As the package's own scripts would call it, so that its record says disabled too.
      "${sudo[@]}" env DPKG_MAINTSCRIPT_PACKAGE="$owner" deb-systemd-helper "${user[@]}" disable \
        "$unit" >&3 2>&3 || true
    fi
    # Whatever link the helper did not know of goes too.
    if [ -L "$link" ]; then "${sudo[@]}" rm -f "$link"; fi
  done < <(LC_ALL=C comm -13 <(printf '%s\n' "$enabledBefore") <(EnabledUnits))
}
# However this ends (apt failing half-way, Ctrl-C after apt configured the packages), the units
# apt enabled are disabled again and our policy-rc.d goes; a second Ctrl-C cannot cut that short.
ourPolicy=false aptRan=false keeper=""
Finish() {
  local status=$?
  trap '' INT TERM HUP
  if $aptRan; then DisableNewUnits || status=1; fi
  if $ourPolicy && ! "${sudo[@]}" rm -f "$policy" 2>/dev/null; then
    echo "$policy is still there and keeps every service from starting; an administrator can remove it." >&2
    status=1
  fi
  if [ -n "$keeper" ]; then kill "$keeper" 2>/dev/null || true; fi
  if $ownLog && [ "$status" -eq 0 ]; then
    rm -f "$log"
  elif $ownLog && ! $logKept; then
    NameLog "Installing the packages was cut short."
  fi
  exit "$status"
}
# A failure names the log (tools/lib.sh's NameLog), and off a terminal shows its end; with a
# log of the caller's, the caller says what failed.
logNamed="apt's output is in" logTail=50
Abort() {
  if $ownLog; then NameLog "$1"; fi
  exit 1
}
trap Finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# sudo forgets the password a while (15 minutes) after its last use, and an install may take
# longer: it is used once a minute meanwhile, so that the clean-up after it can run without it.
KeepSudo() {
  local nap=""
  trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
  while kill -0 $$ 2>/dev/null; do
    sleep 60 &
    nap=$!
    wait "$nap" && "${sudo[@]}" -v 2>/dev/null || exit 0
  done
}
if [ ${#sudo[@]} -gt 0 ]; then
  KeepSudo </dev/null >/dev/null 2>&1 3>&- &
  keeper=$!
fi

if $addI386; then
  "${sudo[@]}" dpkg --add-architecture i386 >&3 2>&3 || Abort "Adding the i386 architecture failed."
fi
if [ ! -e "$policy" ]; then
  ourPolicy=true
  # shellcheck disable=SC2016 # the inner shell expands its $1
  "${sudo[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" >"$1" && chmod 755 "$1"' sh "$policy" ||
    Abort "Writing $policy failed."
fi
enabledBefore=$(EnabledUnits)

"${sudo[@]}" apt-get update >&3 2>&3 || Abort "apt-get update failed."
aptRan=true
# Through env: sudo clears the environment, and a question debconf asked would go to the log,
# where nobody hears it, while the install waited for its answer.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
  >&3 2>&3 || Abort "Installing the packages failed."
