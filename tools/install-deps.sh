#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "play" (build and run the game),
# "package" (also build its Debian package), "test" (also build and run every test), "fuzz"
# (build and run the fuzz targets), "windows" (also cross-build the Windows program and test it
# under wine) or "bench" (also run bench/run.sh, which starts PulseAudio and PipeWire
# servers of its own and plays through their tools). Uses sudo when not run as root.
set -euo pipefail

play=(cmake make g++ pkg-config libsdl2-dev libpulse-dev libasound2-dev)
# dpkg-dev and file: CPack finds the package's dependencies with them.
package=("${play[@]}" dpkg-dev file)
# clang and its sanitizer runtime for the sanitizer build of the tests and for the fuzz
# targets; llvm-14 for the symbolizer that names the lines in their reports.
sanitize=(clang-14 libclang-rt-14-dev llvm-14)
# groff-base: the tests check the man page with it. libbenchmark-dev: the tests' build also
# builds the benchmarks.
test=("${package[@]}" libgtest-dev groff-base "${sanitize[@]}" libbenchmark-dev)
fuzz=("${play[@]}" "${sanitize[@]}")
# pipewire-bin: pw-play; dbus-daemon: WirePlumber needs a session bus.
bench=("${test[@]}" pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber
  dbus-daemon)
# wine32 would remove libsdl2-mixer-dev over a jack library unless jackd2's is installed with it.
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

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
if [ "$1" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
