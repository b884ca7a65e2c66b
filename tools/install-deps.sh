#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "play" (build and run the game),
# "package" (also build its Debian package), "test" (also build and run every test), "fuzz"
# (build and run the fuzz targets), "windows" (also cross-build the Windows program and test it
# under wine) or "bench" (also run bench/run.sh, which starts PulseAudio and PipeWire servers of
# its own and plays through their tools). Uses sudo when not run as root; without sudo, names
# what is missing and the command for an administrator, and fails. With GBE_INSTALL_LOG set,
# apt-get's own output goes to that file instead of the terminal.
set -euo pipefail

play=(cmake make g++ pkg-config libsdl2-dev libpulse-dev libasound2-dev)
# dpkg-dev and file: CPack finds the package's dependencies with them.
package=("${play[@]}" dpkg-dev file)
# clang and its sanitizer runtime for the sanitizer build of the tests and for the fuzz
# targets; llvm-14 for the symbolizer that names the lines in their reports.
sanitize=(clang-14 libclang-rt-14-dev llvm-14)
# The private sound servers the tests play through, their tools, and libpulse, through which
# the tests kill a server's streams.
servers=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  dbus-user-session libpulse-dev pkg-config)
# groff-base: the tests check the man page with it. libbenchmark-dev: the tests' build also
# builds the benchmarks. strace: the tests record the game's writes with it. fenrir: the
# tests play the game under this screen reader.
test=("${package[@]}" libgtest-dev groff-base "${sanitize[@]}" libbenchmark-dev "${servers[@]}" strace
  fenrir)
# Orca's tests: Orca in a VTE terminal (sakura) under Xvfb, keys typed with xdotool, the AT-SPI
# and session buses, speech-dispatcher with libao (whose null driver stands in for a sound
# card) and a voice that times each utterance with espeak-ng and sox; the benchmark has
# speech-dispatcher speak aloud with its espeak-ng module.
orca=(orca xvfb sakura xdotool at-spi2-core dbus-daemon speech-dispatcher
  speech-dispatcher-audio-plugins speech-dispatcher-espeak-ng espeak-ng sox python3)
test+=("${orca[@]}")
# guess-by-ear-voice's tests make voices with both synthesizers and sox, and listen to the
# English one with pocketsphinx.
test+=(espeak-ng flite sox pocketsphinx pocketsphinx-en-us)
fuzz=("${play[@]}" "${sanitize[@]}")
# The test list already holds the servers, pw-play and the session bus.
bench=("${test[@]}")
# wine32 would remove SDL's development files over a jack library unless jackd2's is installed
# with it.
windows=("${test[@]}" g++-mingw-w64-i686 wine wine32:i386 libjack-jackd2-dev)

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
"${sudo[@]}" apt-get update >&3 2>&4
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&3 2>&4
