#!/usr/bin/env bash
# Installs the game as a player or a packager would, then starts it by its command from a
# folder that holds none of its files, in a pseudo-terminal, and quits it.
#
#   install_test.sh prefix BUILD   cmake --install into a temporary prefix; no root needed.
#   install_test.sh deb BUILD      builds the Debian package, installs it with apt-get, plays,
#                                  removes it and checks nothing is left. Changes the system,
#                                  so it runs only as root and only when asked: CI=true or
#                                  GBE_PACKAGE_TEST=1. Exits 77 (skipped) otherwise.
#
# The install folders relative to the prefix come from the build's configuration, in
# GBE_INSTALL_GAMESDIR, GBE_INSTALL_PROGRAMDIR, GBE_INSTALL_DATADIR, GBE_INSTALL_MANDIR and
# GBE_INSTALL_DOCDIR; GBE_SOURCE_DIR is the source tree, whose recordings make a player's voice.
set -euo pipefail

mode=${1:?mode: prefix or deb}
build=$(realpath "${2:?build folder}")
gamesDir=${GBE_INSTALL_GAMESDIR:?}
programDir=${GBE_INSTALL_PROGRAMDIR:?}
dataDir=${GBE_INSTALL_DATADIR:?}
manDir=${GBE_INSTALL_MANDIR:?}
docDir=${GBE_INSTALL_DOCDIR:?}
sourceDir=$(realpath "${GBE_SOURCE_DIR:?}")
skipped=77

sounds=(Congratulations.wav Intro.wav Numbers.fsb TooHigh.wav TooLow.wav YouLost.wav)
phrases=(de.txt en.txt es.txt fr.txt)
# What the game prints up to its first count line, as a terminal shows it.
firstScreen=$'Please press the keys i and k to navigate among the numbers.\r\n'
firstScreen+=$'You have 5 tries to guess the number.\r\n'
firstScreen+=$'Tries: 0\r\n'

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files an installation under prefix $1 must hold, and nothing else.
ExpectedFiles() {
  local prefix=$1
  {
    echo "$prefix/$gamesDir/guess-by-ear"
    echo "$prefix/$gamesDir/guess-by-ear-voice"
    echo "$prefix/$gamesDir/guess-by-ear-orca-profile"
    echo "$prefix/$programDir/guess-by-ear"
    echo "$prefix/$programDir/guess-by-ear-pack-bank"
    echo "$prefix/$programDir/voice.bash"
    echo "$prefix/$manDir/man6/guess-by-ear.6.gz"
    echo "$prefix/$manDir/man6/guess-by-ear-voice.6.gz"
    echo "$prefix/$docDir/fenrir/guess-by-ear.conf"
    echo "$prefix/$docDir/orca/guess-by-ear.conf"
    for s in "${sounds[@]}"; do echo "$prefix/$dataDir/$s"; done
    for p in "${phrases[@]}"; do echo "$prefix/$dataDir/phrases/$p"; done
  } | sort
}

# Checks what an installation under prefix $1 holds: the sound files as built, and man pages
# that render without a warning and name the files the game reads where it reads them, and
# the player's own voice folder.
CheckInstalledFiles() {
  local prefix=$1
  for s in "${sounds[@]}"; do
    cmp "$build/guess-by-ear/$s" "$prefix/$dataDir/$s" || Fail "$s differs from the build's"
  done
  cmp "$sourceDir/packaging/fenrir/guess-by-ear.conf" "$prefix/$docDir/fenrir/guess-by-ear.conf" ||
    Fail "the fenrir profile differs from the source's"
  cmp "$sourceDir/packaging/orca/guess-by-ear.conf" "$prefix/$docDir/orca/guess-by-ear.conf" ||
    Fail "the Orca profile differs from the source's"
  for p in "${phrases[@]}"; do
    cmp "$sourceDir/tools/voice/phrases/$p" "$prefix/$dataDir/phrases/$p" || Fail "the phrases $p differ"
  done
  [ -x "$prefix/$gamesDir/guess-by-ear" ] || Fail "the command is not executable"
  [ -x "$prefix/$gamesDir/guess-by-ear-voice" ] || Fail "guess-by-ear-voice is not executable"
  [ -x "$prefix/$gamesDir/guess-by-ear-orca-profile" ] || Fail "guess-by-ear-orca-profile is not executable"
  [ -x "$prefix/$programDir/guess-by-ear" ] || Fail "the program is not executable"
  [ -x "$prefix/$programDir/guess-by-ear-pack-bank" ] || Fail "the packer is not executable"
  # Installed, the commands need nothing from where they were built.
  local f
  for f in "$prefix/$gamesDir/guess-by-ear" "$prefix/$gamesDir/guess-by-ear-voice" "$prefix/$programDir/voice.bash" \
    "$prefix/$gamesDir/guess-by-ear-orca-profile"; do
    ! grep -qF -e "$sourceDir" -e "$build" "$f" || Fail "$f refers to the source or build tree"
  done
  # The installed command adds the game's settings as a profile.
  local orcaHome
  orcaHome=$(mktemp -d)
  HOME=$orcaHome XDG_DATA_HOME='' "$prefix/$gamesDir/guess-by-ear-orca-profile" add >/dev/null ||
    Fail "guess-by-ear-orca-profile add failed"
  grep -q '"verbalizePunctuationStyle": 3' "$orcaHome/.local/share/orca/user-settings.conf" ||
    Fail "guess-by-ear-orca-profile did not add the game's settings"
  rm -rf "$orcaHome"

  local page warnings text source
  for page in guess-by-ear guess-by-ear-voice; do
    page=$prefix/$manDir/man6/$page.6.gz
    gzip -t "$page" || Fail "the man page $page is not gzip"
    warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1) || Fail "groff failed: $warnings"
    [ -z "$warnings" ] || Fail "the man page $page has warnings: $warnings"
    text=$(gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)
    source=$(gzip -dc "$page")
    for s in "${sounds[@]}"; do
      grep -qF "$s" <<<"$text" || Fail "the man page $page does not name $s"
    done
    grep -qF '$XDG_DATA_HOME/guess-by-ear/' <<<"$text" || Fail "the man page $page does not name the player's folder"
    grep -qF "$prefix/$dataDir" <<<"$source" || Fail "the man page $page does not name $prefix/$dataDir"
  done
  grep -qF "$prefix/$docDir/fenrir/guess-by-ear.conf\"" <(gzip -dc "$prefix/$manDir/man6/guess-by-ear.6.gz") ||
    Fail "the man page does not name the fenrir profile where it is"
}

# Starts shell command $1 in a pseudo-terminal from an empty folder, with no sound device, and
# checks that it runs the program $2 in the data folder $3, shows the first screen, and ends
# with status 0 on q. It has a home of its own and no XDG_DATA_HOME; any further arguments are
# NAME=VALUE settings for the command.
PlayAndQuit() {
  local command=$1 program=$2 data=$3
  shift 3
  local elsewhere=$work/elsewhere keys=$work/keys out=$work/out
  mkdir -p "$elsewhere"
  rm -f "$keys" "$out"
  mkfifo "$keys"
  mkdir -p "$work/home"
  (cd "$elsewhere" && exec env -u XDG_DATA_HOME SDL_AUDIODRIVER=dummy HOME="$work/home" "$@" \
    timeout 20 script -qec "$command" /dev/null <"$keys" >"$out" 2>&1) &
  player=$!
  # Held open until the game has ended, so that it never sees the end of its input.
  exec 3>"$keys"

  local waited=0
  until grep -q 'Tries: 0' "$out" 2>/dev/null; do
    kill -0 "$player" 2>/dev/null || Fail "the game ended before its first screen: $(cat -v "$out")"
    ((waited++ < 100)) || Fail "no first screen after 10 s: $(cat -v "$out")"
    sleep 0.1
  done

  local pid found=""
  for pid in /proc/[0-9]*; do
    if [ "$(readlink "$pid/exe" 2>/dev/null)" = "$program" ]; then
      found=$pid
      break
    fi
  done
  [ -n "$found" ] || Fail "no process runs $program"
  [ "$(readlink "$found/cwd")" = "$data" ] ||
    Fail "the game runs in $(readlink "$found/cwd"), not in $data"

  printf q >&3
  local status=0
  wait "$player" || status=$?
  player=""
  exec 3>&-
  [ "$status" -eq 0 ] || Fail "the game ended with status $status: $(cat -v "$out")"
  cmp -s "$out" <(printf "%s" "$firstScreen") ||
    Fail "unexpected output: $(cat -v "$out")"
}

# Waits for the package lock, should another apt run (an automatic upgrade, say) hold it.
Apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"
}

work=$(mktemp -d)
installedByUs=false
player=""
CleanUp() {
  if [ -n "$player" ]; then
    kill "$player" 2>/dev/null || true
  fi
  if $installedByUs; then
    Apt remove -y guess-by-ear >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap CleanUp EXIT

case $mode in
prefix)
  # A space and a quote in the prefix, as a test of the launcher's quoting.
  prefix="$work/a prefix's folder"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    Fail "cmake --install failed: $(cat "$work/install.log")"
  diff <(ExpectedFiles "$prefix") <(find "$prefix" -type f -o -type l | sort) ||
    Fail "the installation holds other files than expected"
  CheckInstalledFiles "$prefix"
  launcher=$(printf '%q' "$prefix/$gamesDir/guess-by-ear")
  program=$prefix/$programDir/guess-by-ear
  PlayAndQuit "$launcher" "$program" "$prefix/$dataDir"

  # A voice of the player's own, made by the installed command from recordings outside the
  # source tree, in a folder whose name holds spaces and both quotes.
  cp -r "$sourceDir/assets" "$work/recordings"
  mv "$work"/recordings/words/*.wav "$work/recordings/"
  dataHome="$work/my \"data\" home's"
  XDG_DATA_HOME=$dataHome "$prefix/$gamesDir/guess-by-ear-voice" "$work/recordings" >"$work/voice.log" 2>&1 ||
    Fail "the installed guess-by-ear-voice failed: $(cat "$work/voice.log")"
  own=$dataHome/guess-by-ear
  PlayAndQuit "$launcher" "$program" "$own" XDG_DATA_HOME="$dataHome"
  # A relative or empty XDG_DATA_HOME is no place to look: the home's .local/share is.
  mkdir -p "$work/home/.local/share"
  cp -r "$own" "$work/home/.local/share/"
  for ignored in "" relative/path; do
    PlayAndQuit "$launcher" "$program" "$work/home/.local/share/guess-by-ear" XDG_DATA_HOME="$ignored"
  done
  rm -r "$work/home/.local/share/guess-by-ear"
  # Without any one of its six files the player's folder is passed over.
  for s in "${sounds[@]}"; do
    mv "$own/$s" "$work/aside"
    PlayAndQuit "$launcher" "$program" "$prefix/$dataDir" XDG_DATA_HOME="$dataHome"
    mv "$work/aside" "$own/$s"
  done
  mkdir "$own/Numbers.fsb.d"
  mv "$own/Numbers.fsb" "$work/aside"
  mv "$own/Numbers.fsb.d" "$own/Numbers.fsb"
  PlayAndQuit "$launcher" "$program" "$prefix/$dataDir" XDG_DATA_HOME="$dataHome"
  echo "installed under $prefix, started from another folder in the shipped voice and in a player's"
  ;;

deb)
  if [ "$(id -u)" -ne 0 ] || { [ "${CI:-}" != true ] && [ "${GBE_PACKAGE_TEST:-}" != 1 ]; }; then
    echo "skipped: installs a package into the system; runs as root with CI=true or GBE_PACKAGE_TEST=1"
    exit $skipped
  fi
  if dpkg-query -W -f='${Status}' guess-by-ear 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: guess-by-ear is installed already, and this test would remove it"
    exit $skipped
  fi

  # Readable by apt's own user, which fetches local packages too.
  chmod 755 "$work"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    Fail "cpack failed: $(cat "$work/cpack.log")"
  debs=("$work"/package/guess-by-ear_*.deb)
  { [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || Fail "no single package: ${debs[*]}"
  deb=${debs[0]}
  dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends

  [ "$(dpkg-deb -f "$deb" Package)" = guess-by-ear ] || Fail "package name"
  [ "$(dpkg-deb -f "$deb" Section)" = games ] || Fail "section"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || Fail "no maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libsdl2-2.0-0 libpulse0 libasound2 sox; do
    grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || Fail "Depends lacks $lib: $depends"
  done

  installedByUs=true
  Apt install -y "$deb" >"$work/apt.log" 2>&1 ||
    Fail "apt-get install failed: $(cat "$work/apt.log")"
  dpkg -L guess-by-ear >"$work/listed"
  while read -r path; do [ -d "$path" ] || echo "$path"; done <"$work/listed" | sort >"$work/files"
  diff <(ExpectedFiles /usr) "$work/files" || Fail "the package holds other files than expected"
  CheckInstalledFiles /usr
  if command -v man >/dev/null; then
    [ "$(man -w 6 guess-by-ear)" = "/usr/$manDir/man6/guess-by-ear.6.gz" ] ||
      Fail "man does not find the page"
  fi
  # By name, on the path every user has on Debian.
  PlayAndQuit guess-by-ear "/usr/$programDir/guess-by-ear" "/usr/$dataDir" \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games

  Apt remove -y guess-by-ear >"$work/apt.log" 2>&1 ||
    Fail "apt-get remove failed: $(cat "$work/apt.log")"
  installedByUs=false
  left=$(dpkg-query -W -f='${db:Status-Status}' guess-by-ear 2>/dev/null || true)
  if [ -n "$left" ] && [ "$left" != not-installed ]; then
    Fail "the package is still known to dpkg after removal: $left"
  fi
  while read -r path; do
    [ ! -e "$path" ] || Fail "left behind: $path"
  done <"$work/files"
  for dir in "/usr/$programDir" "/usr/$dataDir"; do
    [ ! -e "$dir" ] || Fail "left behind: $dir"
  done
  echo "installed ${deb##*/}, played from another folder, removed without a trace"
  ;;

*)
  Fail "unknown mode $mode"
  ;;
esac
