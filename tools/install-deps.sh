#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "play" (build and run the game),
# "package" (also build its Debian package), "test" (also build and run every test), "fuzz"
# (build and run the fuzz targets), "windows" (also cross-build the Windows program and test it
# under wine) or "bench" (also run bench/run.sh, which starts PulseAudio and PipeWire servers of
# its own and plays through their tools). Uses sudo when not run as root; without sudo, names
# what is missing and the command for an administrator, and fails. With GBE_INSTALL_LOG set,
# apt-get's own output goes to that file instead of the terminal.
set -euo pipefail

play=(cmake make g++ pkg-config libpulse-dev libasound2-dev)
# What dpkg-buildpackage needs to build the Debian packages from debian/, and lintian, which the
# package test runs on them.
package=("${play[@]}" build-essential debhelper dpkg-dev lintian)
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
# Orca's tests: Orca in a VTE terminal (sakura, and GNOME's gnome-terminal) under Xvfb, keys
# typed with xdotool, the AT-SPI and session buses, speech-dispatcher with libao (whose null
# driver stands in for a sound card) and a voice that times each utterance with espeak-ng and
# sox; the benchmark has speech-dispatcher speak aloud with its espeak-ng module.
orca=(orca xvfb sakura gnome-terminal xdotool at-spi2-core dbus-daemon speech-dispatcher
  speech-dispatcher-audio-plugins speech-dispatcher-espeak-ng espeak-ng sox python3)
test+=("${orca[@]}")
# guess-by-ear-voice's tests make voices with both synthesizers and sox, and listen to the
# English one with pocketsphinx.
test+=(espeak-ng flite sox pocketsphinx pocketsphinx-en-us)
fuzz=("${play[@]}" "${sanitize[@]}")
# The test list already holds the servers, pw-play and the session bus; aplay plays beside the
# game at an ALSA device, and the resamplers and sox are measured against the game's own.
bench=("${test[@]}" alsa-utils libsamplerate0-dev libsoxr-dev libspeexdsp-dev)
windows=("${test[@]}" g++-mingw-w64-i686 wine wine32:i386)

case "${1:-}" in
play) wanted=("${play[@]}") ;;
package) wanted=("${package[@]}") ;;
test) wanted=("${test[@]}") ;;
fuzz) wanted=("${fuzz[@]}") ;;
windows) wanted=("${windows[@]}") ;;
bench) wanted=("${bench[@]}") ;;
*)
  echo "usage: $0 play|package|test|fuzz|windows|bench" >&2
  exit 2
  ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

addI386=false
if [ "$1" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  addI386=true
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    forAdmin="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    if $addI386; then
      forAdmin="dpkg --add-architecture i386 && $forAdmin"
    fi
    {
      echo "Missing packages: ${missing[*]}."
      echo "Installing them needs root, and sudo is not installed. An administrator can run, as root:"
      echo "  $forAdmin"
    } >&2
    exit 1
  fi
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
if [ -n "${GBE_INSTALL_LOG:-}" ]; then
  exec 3>>"$GBE_INSTALL_LOG" 4>&3
else
  exec 3>&1 4>&2
fi
if $addI386; then
  "${sudo[@]}" dpkg --add-architecture i386 >&3 2>&4
fi

# A package's own scripts would enable its services and, where systemd runs, start them: a
# screen reader speaking on the console from the next boot, a second sound server for every
# user beside the one they have. These packages are here for their programs alone, so the
# install starts nothing (policy-rc.d answers 101 to every start) and each unit that one of
# them newly enabled is disabled again; what their dependencies enable (systemd's own getty,
# say) is left as the release made it. GBE_INSTALL_ROOT moves all this under a folder, for
# the tests.
root=${GBE_INSTALL_ROOT:-}
policy=$root/usr/sbin/policy-rc.d
EnabledUnits() {
  # Either folder may be missing, on a system without systemd.
  { find "$root/etc/systemd/system" "$root/etc/systemd/user" -type l 2>/dev/null || true; } |
    LC_ALL=C sort
}
ourPolicy=false
RemovePolicy() {
  if $ourPolicy; then "${sudo[@]}" rm -f "$policy"; fi
}
trap RemovePolicy EXIT
if [ ! -e "$policy" ]; then
  ourPolicy=true
  "${sudo[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" >"$1" && chmod 755 "$1"' sh "$policy"
fi
enabledBefore=$(EnabledUnits)

"${sudo[@]}" apt-get update >&3 2>&4
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&3 2>&4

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
  [ -n "$owner" ] && [ -n "${ours[$owner]:-}" ] || continue
  if command -v deb-systemd-helper >/dev/null; then
    # As the package's own scripts would call it, so that its record says disabled too.
    "${sudo[@]}" env DPKG_MAINTSCRIPT_PACKAGE="$owner" deb-systemd-helper "${user[@]}" disable \
      "$unit" >&3 2>&4 || true
  fi
  # Whatever link the helper did not know of goes too.
  if [ -L "$link" ]; then "${sudo[@]}" rm -f "$link"; fi
done < <(LC_ALL=C comm -13 <(printf '%s\n' "$enabledBefore") <(EnabledUnits))
