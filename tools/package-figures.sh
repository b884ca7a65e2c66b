#!/usr/bin/env bash
# tools/package-figures.sh DEB_FOLDER ROOT...
#
# Prints what the packages in DEB_FOLDER (guess-by-ear_*.deb and guess-by-ear-voice_*.deb, as
# dpkg-buildpackage writes them) weigh, and what installing them adds to each ROOT: a fresh
# Debian system made by `debootstrap --variant=minbase SUITE ROOT`, which is left as it is;
# the installs happen in a copy. Give each ROOT the packages built on its own release, since
# their dependencies differ. docs/packaging.md holds the figures. Needs root, objdump, and
# Debian's mirror for the packages the game depends on.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 DEB_FOLDER ROOT..." >&2
  exit 2
fi
debs=$(realpath "$1")
shift
game=$(echo "$debs"/guess-by-ear_*.deb)
voice=$(echo "$debs"/guess-by-ear-voice_*.deb)
if [ ! -f "$game" ] || [ ! -f "$voice" ]; then
  echo "$debs holds no guess-by-ear and guess-by-ear-voice packages" >&2
  exit 1
fi

echo "${game##*/}: $(stat -c %s "$game") bytes; ${voice##*/}: $(stat -c %s "$voice") bytes"

copy="" mounted=""
CleanUp() {
  [ -z "$mounted" ] || umount "$mounted"
  [ -z "$copy" ] || rm -rf "$copy"
}
trap CleanUp EXIT

# Runs shell command $1 in the copy, in English so that apt's summary can be read.
InCopy() {
  chroot "$copy" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -c "$1"
}

# apt's summary for installing $1 (with apt's options $2), without installing anything:
# "N packages, X MB".
WhatItAdds() {
  local out
  out=$(InCopy "apt-get -o DPkg::Lock::Timeout=600 install --assume-no $2 $1" 2>&1 || true)
  local count size
  count=$(sed -nE 's/.* ([0-9]+) newly installed.*/\1/p' <<<"$out")
  size=$(sed -nE 's/^After this operation, (.*) of additional disk space will be used\./\1/p' <<<"$out")
  [ -n "$count" ] || {
    echo "apt-get gave no summary: $out" >&2
    exit 1
  }
  echo "$count packages, ${size:-no more disk space}"
}

for root in "$@"; do
  [ -x "$root/usr/bin/apt-get" ] || {
    echo "$root is no Debian system" >&2
    exit 1
  }
  # shellcheck source=/dev/null # the release under test's own, not this machine's
  name=$(. "$root/etc/os-release" && echo "$PRETTY_NAME")
  copy=$(mktemp -d /var/tmp/package-figures.XXXXXX)
  cp -a "$root/." "$copy/"
  cp /etc/resolv.conf "$copy/etc/resolv.conf"
  mount -t proc proc "$copy/proc"
  mounted=$copy/proc
  InCopy 'apt-get -o DPkg::Lock::Timeout=600 update' >/dev/null
  cp "$game" "$voice" "$copy/tmp/"
  g=/tmp/${game##*/} v=/tmp/${voice##*/}
  echo "$name: guess-by-ear adds $(WhatItAdds "$g" --no-install-recommends); with recommends, $(WhatItAdds "$g" "")"
  echo "$name: both packages add $(WhatItAdds "$g $v" --no-install-recommends); with recommends, $(WhatItAdds "$g $v" "")"
  InCopy "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $g" >"$copy/tmp/install.log" 2>&1 || {
    echo "apt-get install failed: $(cat "$copy/tmp/install.log")" >&2
    exit 1
  }
  program=/usr/libexec/guess-by-ear/guess-by-ear
  echo "$name: the game links $(objdump -p "$copy$program" | awk '$1 == "NEEDED" { printf "%s%s", sep, $2; sep = " " }')"
  loaded=$(InCopy "ldd $program" | awk '{ print $1 }')
  echo "$name: with theirs, by ldd, $(wc -l <<<"$loaded") libraries: $(tr '\n' ' ' <<<"$loaded" | sed 's/ $//')"
  umount "$mounted"
  mounted=""
  rm -rf "$copy"
  copy=""
done
