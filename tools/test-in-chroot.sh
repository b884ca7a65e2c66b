#!/usr/bin/env bash
# Runs the whole suite on a fresh minimal Debian of another release, as a new contributor's
# machine would: tools/test-in-chroot.sh SUITE (trixie, testing or forky, say). Root only. The release comes
# from the Debian mirror this machine's apt already uses; this checkout's committed state is
# cloned into it and ./test.sh runs there, installing everything itself, then tools/lint.sh
# with that release's clang-format and clang-tidy, then the packages' autopkgtest; its last
# line gives each step's time. GBE_JOBS is handed on to ./test.sh. However it ends, every
# process started in it is ended, every mount undone and the folder removed.
set -euo pipefail
suite=${1:?usage: $0 SUITE}
source=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh
source "$source/tools/lib.sh"
[ "$(id -u)" -eq 0 ] || Die "$0 makes a chroot, and so must run as root."

# The first Debian archive among this machine's apt sources, in either format.
Mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\2/p'
  } 2>/dev/null | grep -E '/debian/?$' | head -n 1 || true
}
mirror=$(Mirror)
[ -n "$mirror" ] || Die "No Debian mirror in this machine's apt sources."

if ! command -v debootstrap >/dev/null; then
  apt-get install -y --no-install-recommends debootstrap >/dev/null
fi

began=$(date +%s)
work=$(mktemp -d /var/tmp/gbe-chroot.XXXXXX)
root=$work/root

# Every process whose root is the chroot: the suite's servers, screen readers and wine
# included, whatever state the suite was left in.
InChroot() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$(readlink "$dir/root" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}
# Every mount at or beneath the chroot, innermost first; fails when findmnt does, since then
# what is mounted there is unknown.
Mounts() {
  local all
  all=$(findmnt -rn -o TARGET) || return 1
  awk -v root="$root" '$0 == root || index($0, root "/") == 1' <<<"$all" | LC_ALL=C sort -r
}
CleanUp() {
  local signal pids mounts target
  for signal in TERM KILL; do
    pids=$(InChroot)
    [ -n "$pids" ] || break
    # shellcheck disable=SC2086
    kill -"$signal" $pids 2>/dev/null || true
    for _ in $(seq 50); do
      [ -n "$(InChroot)" ] || break
      sleep 0.1
    done
  done
  # The recursive /dev was made a slave, so nothing undone here reaches the host.
  if mounts=$(Mounts); then
    while read -r target; do
      [ -n "$target" ] || continue
      umount "$target" 2>/dev/null || umount -l "$target" || true
    done <<<"$mounts"
  fi
  # A removal that went on through a mount would delete the host's /dev, or whatever else is
  # still mounted there; and even then it stays on the chroot's own file system.
  if ! mounts=$(Mounts); then
    echo "findmnt failed, so what is mounted under $root is unknown; not removing $work." >&2
    return 1
  fi
  if [ -n "$mounts" ]; then
    echo "Mounts are left under $root; not removing $work." >&2
    return 1
  fi
  rm -rf --one-file-system "$work"
}
# shellcheck disable=SC2154 # status is the trap's own
trap 'status=$?; trap - EXIT; CleanUp || status=1; exit $status' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A release newer than this machine's debootstrap is made as unstable is, as Debian's own
# debootstrap does for each new name.
script=/usr/share/debootstrap/scripts/$suite
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
echo "Debian $suite: making a minimal system from $mirror"
debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$root" "$mirror" "$script" \
  >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  exit 1
}
# Testing's Release file in a mirror may be past its Valid-Until date, which apt-get update
# then refuses; that check goes off inside this chroot alone, and only when it would refuse.
validUntil=$(cat "$root"/var/lib/apt/lists/*_Release 2>/dev/null | sed -n 's/^Valid-Until: //p' |
  head -n 1) || true
if [ -n "$validUntil" ] && [ "$(date -d "$validUntil" +%s)" -lt "$(date +%s)" ]; then
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99gbe-valid-until"
fi

# A mount point of its own, as a real system's root is: the tests under Orca give their session
# a /proc of its own, which unshare cannot mount below a root that is not one.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs tmpfs "$root/run"
cp /etc/resolv.conf "$root/etc/resolv.conf"

git clone -q "$source" "$root/root/guess-by-ear"

# Each step's time, for the last line. Every step runs, so that one run shows every failure.
times="making the system $(($(date +%s) - began)) s" failed=""
Step() {
  local what=$1 began
  began=$(date +%s)
  echo "Debian $suite: $what"
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 CI="${CI:-}" \
    GBE_JOBS="${GBE_JOBS:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/guess-by-ear && $2" || failed+=" $what"
  times+=", $what $(($(date +%s) - began)) s"
}
Step ./test.sh ./test.sh
# Lint holds with every release's clang-format and clang-tidy, over what that build compiled.
Step tools/lint.sh 'tools/install-deps.sh lint && tools/lint.sh build'
# The packages as Debian's CI tests them: debian/tests, by autopkgtest's own runner, which
# installs them here, in the chroot.
Step autopkgtest tools/autopkgtest.sh
echo "Debian $suite took $(($(date +%s) - began)) s ($times)"
if [ -n "$failed" ]; then
  echo "Debian $suite: failed:$failed" >&2
  exit 1
fi
