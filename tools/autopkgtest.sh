#!/usr/bin/env bash
# Builds the two Debian packages from a copy of this tree and runs their tests from
# debian/tests with autopkgtest's own runner, as Debian's CI would: the installed game played
# on a pseudo-terminal, a voice made with the installed guess-by-ear-voice. The runner's `null`
# server installs the packages, and what the tests need, on the system it runs on, so this
# runs only as root in a chroot: tools/test-in-chroot.sh runs it there, after ./test.sh. Never
# on a contributor's own system. Prints one line for the build and one for the tests; apt's,
# the build's and autopkgtest's output go to a log, shown in part on failure.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh
source "$source/tools/lib.sh"

if [ "$(id -u)" -ne 0 ] || ! ischroot; then
  Die "$0 installs the packages where it runs, so it runs only as root in a chroot (tools/test-in-chroot.sh makes one)."
fi

work=$(mktemp -d /var/tmp/gbe-autopkgtest.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Readable by apt's own user, which fetches local packages too.
chmod 755 "$work"
# It goes with $work, so a failure shows its end rather than its name.
log=$work/log logTail=40

Apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"
}

# The files git knows, as they are now, as the package test copies them.
tree=$work/guess-by-ear
mkdir "$tree"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ ! -e "$source/$f" ] || printf '%s\0' "$f"; done |
  tar -C "$source" --null -T - -cf - | tar -C "$tree" -xf -

{ Apt install -y --no-install-recommends autopkgtest && Apt build-dep -y --no-install-recommends "$tree"; } \
  >>"$log" 2>&1 ||
  FailShowingLog "installing autopkgtest and the build dependencies failed"
jobs=$(nproc)
((jobs <= 8)) || jobs=8
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >>"$log" 2>&1 ||
  FailShowingLog "dpkg-buildpackage failed"
debs=("$work"/guess-by-ear_*.deb "$work"/guess-by-ear-voice_*.deb)
echo "Built ${debs[0]##*/} and ${debs[1]##*/}; running their autopkgtest"

status=0
autopkgtest --output-dir "$work/results" "${debs[@]}" "$tree" -- null >>"$log" 2>&1 || status=$?
summary=$(sed -E 's/[[:space:]]+/ /g' "$work/results/summary" 2>/dev/null | paste -sd ';' - | sed 's/;/; /g')
# 0: every test passed; 2: some were skipped, which none of these may be.
if [ "$status" -ne 0 ]; then
  for output in "$work"/results/*-stderr; do
    [ ! -s "$output" ] || { echo "${output##*/}:"; cat "$output"; } >>"$log"
  done
  FailShowingLog "autopkgtest failed (status $status): ${summary:-no summary}"
fi
echo "autopkgtest: $summary"
