#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "play" (build and run the game),
# "package" (also build its Debian package) or "test" (also build and run every test). Uses
# sudo when not run as root.
set -euo pipefail

play=(cmake make g++ libsdl2-dev libsdl2-mixer-dev)
# dpkg-dev and file: CPack finds the package's dependencies with them.
package=("${play[@]}" dpkg-dev file)
# groff-base: the tests check the man page with it.
test=("${package[@]}" libgtest-dev groff-base)

case "${1:-}" in
play) wanted=("${play[@]}") ;;
package) wanted=("${package[@]}") ;;
test) wanted=("${test[@]}") ;;
*)
  echo "usage: $0 play|package|test" >&2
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
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
