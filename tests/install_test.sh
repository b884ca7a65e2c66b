#!/usr/bin/env bash
# Installs the game as a player or a packager would, then starts it by its command from a
# folder that holds none of its files, in a pseudo-terminal, and quits it; makes a voice with
# the installed guess-by-ear-voice and plays the game in it, by the command and as the desktop
# entry starts it; validates the desktop entry and the AppStream metadata.
#
#   install_test.sh prefix BUILD   cmake --install into a temporary prefix; no root needed.
#   install_test.sh deb BUILD      builds the two Debian packages from a copy of the source tree
#                                  with dpkg-buildpackage, lints them, installs them with
#                                  apt-get, plays, removes them and checks nothing is left.
#                                  Changes the system, so it runs only as root and only when
#                                  asked: CI=true or GBE_PACKAGE_TEST=1. Exits 77 (skipped)
#                                  otherwise.
#
# The install folders relative to the prefix come from the build's configuration, in
# GBE_INSTALL_GAMESDIR, GBE_INSTALL_PROGRAMDIR, GBE_INSTALL_DATADIR,
# GBE_INSTALL_VOICE_PROGRAMDIR, GBE_INSTALL_VOICE_DATADIR, GBE_INSTALL_MANDIR,
# GBE_INSTALL_DOCDIR, GBE_INSTALL_LOCALEDIR and GBE_INSTALL_DATAROOTDIR (the packages are
# built with the defaults); GBE_SOURCE_DIR is the source tree, whose recordings make a player's
# voice, and whose desktop entry and AppStream metadata are named by the game's id.
set -euo pipefail

mode=${1:?mode: prefix or deb}
build=$(realpath "${2:?build folder}")
gamesDir=${GBE_INSTALL_GAMESDIR:?}
programDir=${GBE_INSTALL_PROGRAMDIR:?}
dataDir=${GBE_INSTALL_DATADIR:?}
voiceProgramDir=${GBE_INSTALL_VOICE_PROGRAMDIR:?}
voiceDataDir=${GBE_INSTALL_VOICE_DATADIR:?}
manDir=${GBE_INSTALL_MANDIR:?}
docDir=${GBE_INSTALL_DOCDIR:?}
localeDir=${GBE_INSTALL_LOCALEDIR:?}
dataRootDir=${GBE_INSTALL_DATAROOTDIR:?}
sourceDir=$(realpath "${GBE_SOURCE_DIR:?}")
metainfoSource=$(echo "$sourceDir"/packaging/desktop/*.metainfo.xml)
appId=$(basename "$metainfoSource" .metainfo.xml)
skipped=77

sounds=(Congratulations.wav Intro.wav Numbers.fsb TooHigh.wav TooLow.wav YouLost.wav)
phrases=(de.txt en.txt es.txt fr.txt)
# What the game prints up to its first count line, as a terminal shows it.
firstScreen=$'Please press the keys i and k to navigate among the numbers.\r\n'
firstScreen+=$'You have 5 tries to guess the number.\r\n'
firstScreen+=$'Tries: 0\r\n'
# The same in German, from the installed catalogue.
germanScreen=$'Drücke die Tasten i und k, um dich zwischen den Zahlen zu bewegen.\r\n'
germanScreen+=$'Du hast 5 Versuche, um die Zahl zu erraten.\r\n'
germanScreen+=$'Versuche: 0\r\n'
mapfile -t languages < <(grep -v '^#' "$sourceDir/po/LINGUAS")

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files an installation under prefix $1 must hold, and nothing else: those of the game, of
# guess-by-ear-voice, or (by default) of both.
ExpectedFiles() {
  local prefix=$1 part=${2:-both}
  {
    if [ "$part" != voice ]; then
      echo "$prefix/$gamesDir/guess-by-ear"
      echo "$prefix/$programDir/guess-by-ear"
      echo "$prefix/$manDir/man6/guess-by-ear.6.gz"
      echo "$prefix/$manDir/man6/guess-by-ear-orca-profile.6.gz"
      echo "$prefix/$docDir/fenrir/guess-by-ear.conf"
      echo "$prefix/$docDir/orca/guess-by-ear.conf"
      echo "$prefix/$gamesDir/guess-by-ear-orca-profile"
      for s in "${sounds[@]}"; do echo "$prefix/$dataDir/$s"; done
      for l in "${languages[@]}"; do echo "$prefix/$localeDir/$l/LC_MESSAGES/guess-by-ear.mo"; done
      echo "$prefix/$dataRootDir/applications/$appId.desktop"
      echo "$prefix/$dataRootDir/metainfo/$appId.metainfo.xml"
    fi
    if [ "$part" != game ]; then
      echo "$prefix/$gamesDir/guess-by-ear-voice"
      echo "$prefix/$voiceProgramDir/guess-by-ear-pack-bank"
      echo "$prefix/$voiceDataDir/voice.bash"
      echo "$prefix/$manDir/man6/guess-by-ear-voice.6.gz"
      for p in "${phrases[@]}"; do echo "$prefix/$voiceDataDir/phrases/$p"; done
    fi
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
    cmp "$sourceDir/tools/voice/phrases/$p" "$prefix/$voiceDataDir/phrases/$p" || Fail "the phrases $p differ"
  done
  [ -x "$prefix/$gamesDir/guess-by-ear" ] || Fail "the command is not executable"
  [ -x "$prefix/$gamesDir/guess-by-ear-voice" ] || Fail "guess-by-ear-voice is not executable"
  [ -x "$prefix/$gamesDir/guess-by-ear-orca-profile" ] || Fail "guess-by-ear-orca-profile is not executable"
  [ -x "$prefix/$programDir/guess-by-ear" ] || Fail "the program is not executable"
  [ -x "$prefix/$voiceProgramDir/guess-by-ear-pack-bank" ] || Fail "the packer is not executable"
  # Installed, the commands need nothing from where they were built.
  local f
  for f in "$prefix/$gamesDir/guess-by-ear" "$prefix/$gamesDir/guess-by-ear-voice" "$prefix/$voiceDataDir/voice.bash" \
    "$prefix/$gamesDir/guess-by-ear-orca-profile"; do
    ! grep -qF -e "$sourceDir" -e "$build" "$f" || Fail "$f refers to the source or build tree"
  done
  # The installed command adds the game's settings as a profile: to the settings file of Orca 48
  # and before, which is what it finds with no GSettings schemas of a later Orca to be seen (that
  # way, through the desktop session's bus, has tests of its own).
  local orcaHome
  orcaHome=$(mktemp -d)
  mkdir "$orcaHome/no-schemas"
  HOME=$orcaHome XDG_DATA_HOME='' XDG_DATA_DIRS=$orcaHome/no-schemas \
    GSETTINGS_SCHEMA_DIR=$orcaHome/no-schemas "$prefix/$gamesDir/guess-by-ear-orca-profile" add \
    >/dev/null || Fail "guess-by-ear-orca-profile add failed"
  grep -q '"verbalizePunctuationStyle": 3' "$orcaHome/.local/share/orca/user-settings.conf" ||
    Fail "guess-by-ear-orca-profile did not add the game's settings"
  rm -rf "$orcaHome"

  local page warnings text
  for page in guess-by-ear guess-by-ear-voice; do
    page=$prefix/$manDir/man6/$page.6.gz
    gzip -t "$page" || Fail "the man page $page is not gzip"
    warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1) || Fail "groff failed: $warnings"
    [ -z "$warnings" ] || Fail "the man page $page has warnings: $warnings"
    text=$(gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)
    for s in "${sounds[@]}"; do
      grep -qF "$s" <<<"$text" || Fail "the man page $page does not name $s"
    done
    grep -qF '$XDG_DATA_HOME/guess-by-ear/' <<<"$text" || Fail "the man page $page does not name the player's folder"
  done
  grep -qF "$prefix/$dataDir\"" <(gzip -dc "$prefix/$manDir/man6/guess-by-ear.6.gz" | sed 's/\\%//g') ||
    Fail "the man page does not name the data folder $prefix/$dataDir"
  grep -qF "$prefix/$voiceDataDir/phrases/" <(gzip -dc "$prefix/$manDir/man6/guess-by-ear-voice.6.gz" | sed 's/\\%//g') ||
    Fail "the man page of guess-by-ear-voice does not name the phrases where they are"
  grep -qF "$prefix/$docDir/fenrir/guess-by-ear.conf\"" <(gzip -dc "$prefix/$manDir/man6/guess-by-ear.6.gz" | sed 's/\\%//g') ||
    Fail "the man page does not name the fenrir profile where it is"
  warnings=$(gzip -dc "$prefix/$manDir/man6/guess-by-ear-orca-profile.6.gz" | groff -man -Tutf8 -ww -z 2>&1) ||
    Fail "groff failed on guess-by-ear-orca-profile's page: $warnings"
  [ -z "$warnings" ] || Fail "guess-by-ear-orca-profile's page has warnings: $warnings"
  grep -qF "$prefix/$docDir/orca/guess-by-ear.conf\"" <(gzip -dc "$prefix/$manDir/man6/guess-by-ear-orca-profile.6.gz" | sed 's/\\%//g') ||
    Fail "guess-by-ear-orca-profile's page does not name the Orca settings where they are"
}

# The command a desktop runs for the entry $1, as freedesktop.org's desktop entry standard
# reads its Exec line, one argument a line: the value's own escapes undone, then each
# argument's quotes.
DesktopCommand() {
  local line word
  line=$(sed -n 's/^Exec=//p' "$1")
  line=${line//\\\\/\\}
  line=${line//%%/%}
  if [[ $line == \"*\" ]]; then
    word=${line:1:-1}
    sed -E 's/\\(["`$\\])/\1/g' <<<"$word"
  else
    tr ' ' '\n' <<<"$line"
  fi
}

# Checks the desktop entry and the AppStream metadata installed under prefix $1: both as their
# validators see them, the entry in a terminal and among the games, starting the game by the
# installed command alone, and the metadata naming that entry and that command.
CheckDesktopFiles() {
  local prefix=$1 entry metainfo out
  entry=$prefix/$dataRootDir/applications/$appId.desktop
  metainfo=$prefix/$dataRootDir/metainfo/$appId.metainfo.xml
  command -v desktop-file-validate >/dev/null && command -v appstreamcli >/dev/null ||
    Fail "desktop-file-validate or appstreamcli is missing: tools/install-deps.sh test installs them"
  out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || Fail "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || Fail "appstreamcli validate: $out"
  grep -qx 'Terminal=true' "$entry" || Fail "the desktop entry does not start the game in a terminal"
  grep -qE '^Categories=(.*;)?Game;' "$entry" || Fail "the desktop entry is not among the games"
  [ "$(DesktopCommand "$entry")" = "$prefix/$gamesDir/guess-by-ear" ] ||
    Fail "the desktop entry runs $(DesktopCommand "$entry"), not $prefix/$gamesDir/guess-by-ear"
  grep -qF "<launchable type=\"desktop-id\">$appId.desktop</launchable>" "$metainfo" ||
    Fail "the AppStream metadata does not name the desktop entry $appId.desktop"
  grep -qF "<binary>guess-by-ear</binary>" "$metainfo" ||
    Fail "the AppStream metadata does not name the command guess-by-ear"
}

# Starts shell command $1 in a pseudo-terminal from an empty folder, with no sound device, and
# checks that it runs the program $2 in the data folder $3, shows the first screen, and ends
# with status 0 on q. It has a home of its own and no XDG_DATA_HOME; any further arguments are
# NAME=VALUE settings for the command. The first screen is $screen, English unless set.
PlayAndQuit() {
  local command=$1 program=$2 data=$3 expected=${screen:-$firstScreen}
  shift 3
  local elsewhere=$work/elsewhere keys=$work/keys out=$work/out
  mkdir -p "$elsewhere"
  rm -f "$keys" "$out"
  mkfifo "$keys"
  mkdir -p "$work/home"
  # The tester's own language is none of the game's business here.
  (cd "$elsewhere" && exec env -u XDG_DATA_HOME -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG AUDIODEV=null ALSA_CONFIG_PATH="$GBE_SOURCE_DIR/tests/support/alsa/null.conf" \
    PULSE_SERVER=unix:/nonexistent/gbe HOME="$work/home" "$@" \
    timeout 20 script -qec "$command" /dev/null <"$keys" >"$out" 2>&1) &
  player=$!
  # Held open until the game has ended, so that it never sees the end of its input.
  exec 3>"$keys"

  local waited=0
  until grep -q ': 0' "$out" 2>/dev/null; do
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
  cmp -s "$out" <(printf "%s" "$expected") ||
    Fail "unexpected output: $(cat -v "$out")"
}

# Waits for the package lock, should another apt run (an automatic upgrade, say) hold it.
Apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"
}

# Makes a voice of the player's own with the installed guess-by-ear-voice $1, from copies of the
# shipped recordings outside the source tree, into XDG_DATA_HOME $2.
MakeOwnVoice() {
  local command=$1 dataHome=$2
  rm -rf "$work/recordings"
  cp -r "$sourceDir/assets" "$work/recordings"
  mv "$work"/recordings/words/*.wav "$work/recordings/"
  XDG_DATA_HOME=$dataHome "$command" "$work/recordings" >"$work/voice.log" 2>&1 ||
    Fail "the installed guess-by-ear-voice failed: $(cat "$work/voice.log")"
}

# The names of the packages a Depends-like field $1 asks for, alternatives included, one a line.
PackagesNamed() {
  tr ',|' '\n' <<<"$1" | sed -E 's/\(.*\)//; s/\[.*\]//; s/:[a-z0-9]+//; s/[[:space:]]//g' | grep -v '^$' | sort -u
}

# The package that holds the shared library at $1, as dpkg knows it: under /usr or not, since
# Debian 12 and 13 list the merged /usr differently.
PackageOfLibrary() {
  local path=$1 candidate
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(realpath "$path")"; do
    if dpkg -S "$candidate" >"$work/owner" 2>/dev/null; then
      sed 's/:.*//; s/,.*//' "$work/owner" | head -n1
      return
    fi
  done
  Fail "no package holds $path"
}

work=$(mktemp -d)
installedByUs=false
player=""
CleanUp() {
  if [ -n "$player" ]; then
    kill "$player" 2>/dev/null || true
  fi
  if $installedByUs; then
    Apt remove -y guess-by-ear guess-by-ear-voice >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap CleanUp EXIT

# How a German player runs the game: in a German locale, made here from the C library's
# sources, since Debian testing's glibc (2.43) takes C.UTF-8 for C, where LANGUAGE chooses
# nothing. Without localedef, C.UTF-8 and LANGUAGE, which Debian 12's still lets choose.
german=(LANG=C.UTF-8 LANGUAGE=de)
if command -v localedef >/dev/null && [ -e /usr/share/i18n/locales/de_DE ] && mkdir "$work/locales" &&
  localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1; then
  german=(LOCPATH="$work/locales" LANG=de_DE.UTF-8)
fi

case $mode in
prefix)
  # A space and a quote in the prefix, as a test of the launcher's quoting.
  prefix="$work/a prefix's folder"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    Fail "cmake --install failed: $(cat "$work/install.log")"
  diff <(ExpectedFiles "$prefix") <(find "$prefix" -type f -o -type l | sort) ||
    Fail "the installation holds other files than expected"
  CheckInstalledFiles "$prefix"
  CheckDesktopFiles "$prefix"
  launcher=$(printf '%q' "$prefix/$gamesDir/guess-by-ear")
  program=$prefix/$programDir/guess-by-ear
  PlayAndQuit "$launcher" "$program" "$prefix/$dataDir"
  # The catalogues are found from wherever the program was installed to.
  screen=$germanScreen PlayAndQuit "$launcher" "$program" "$prefix/$dataDir" "${german[@]}"

  # A voice of the player's own, in a folder whose name holds spaces and both quotes.
  dataHome="$work/my \"data\" home's"
  MakeOwnVoice "$prefix/$gamesDir/guess-by-ear-voice" "$dataHome"
  own=$dataHome/guess-by-ear
  PlayAndQuit "$launcher" "$program" "$own" XDG_DATA_HOME="$dataHome"
  # Started from the desktop, the game speaks in the player's voice too.
  PlayAndQuit "$(printf '%q' "$(DesktopCommand "$prefix/$dataRootDir/applications/$appId.desktop")")" \
    "$program" "$own" XDG_DATA_HOME="$dataHome"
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
    echo "skipped: installs packages into the system; runs as root with CI=true or GBE_PACKAGE_TEST=1"
    exit $skipped
  fi
  for package in guess-by-ear guess-by-ear-voice; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      echo "skipped: $package is installed already, and this test would remove it"
      exit $skipped
    fi
  done

  # dpkg-buildpackage writes the packages beside the tree it builds, so it builds a copy: the
  # files git knows, as they are now, or without git the whole tree less its build folders.
  # Readable by apt's own user, which fetches local packages too.
  chmod 755 "$work"
  tree=$work/guess-by-ear
  mkdir "$tree"
  if git -C "$sourceDir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$sourceDir" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ ! -e "$sourceDir/$f" ] || printf '%s\0' "$f"; done |
      tar -C "$sourceDir" --null -T - -cf - | tar -C "$tree" -xf -
  else
    tar -C "$sourceDir" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$tree" -xf -
  fi
  jobs=$(nproc)
  ((jobs <= 8)) || jobs=8
  (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/build.log" 2>&1 ||
    Fail "dpkg-buildpackage failed: $(tail -n 40 "$work/build.log")"
  gameDeb=$(echo "$work"/guess-by-ear_*.deb)
  voiceDeb=$(echo "$work"/guess-by-ear-voice_*.deb)
  { [ -f "$gameDeb" ] && [ -f "$voiceDeb" ]; } || Fail "not two packages: $(ls "$work")"

  # No error and no warning; what --pedantic finds is mended or overridden with a reason in
  # debian/.
  lintian --fail-on error,warning "$work"/guess-by-ear_*.changes >"$work/lintian.log" 2>&1 ||
    Fail "lintian: $(grep -v '^running with root' "$work/lintian.log")"

  for deb in "$gameDeb" "$voiceDeb"; do
    [ "$(dpkg-deb -f "$deb" Section)" = games ] || Fail "${deb##*/}: section"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || Fail "${deb##*/}: no maintainer"
  done
  # The game asks for the package of each library its program needs, whatever Debian names it
  # (libasound2 on Debian 12, libasound2t64 on 13), and for nothing it does not need.
  gameDepends=$(PackagesNamed "$(dpkg-deb -f "$gameDeb" Depends)")
  dpkg-deb -x "$gameDeb" "$work/game-deb"
  gameProgram=$work/game-deb/usr/$programDir/guess-by-ear
  needed=$(objdump -p "$gameProgram" | awk '$1 == "NEEDED" { print $2 }')
  grep -qx 'libasound.so.2' <<<"$needed" || Fail "the program does not link alsa-lib: $needed"
  for library in $needed; do
    path=$(ldd "$gameProgram" | awk -v l="$library" '$1 == l { print $3 }')
    [ -n "$path" ] || Fail "ldd does not find $library"
    owner=$(PackageOfLibrary "$path")
    grep -qx "$owner" <<<"$gameDepends" || Fail "Depends lacks $owner, for $library: $gameDepends"
  done
  for unneeded in sox espeak-ng flite; do
    ! grep -qx "$unneeded" <<<"$gameDepends" || Fail "the game depends on $unneeded"
  done
  # Orca 50 and later find the profile guess-by-ear-orca-profile adds only with dconf.
  [ "$(dpkg-deb -f "$gameDeb" Recommends)" = dconf-cli ] || Fail "guess-by-ear recommends"
  grep -qx sox <<<"$(PackagesNamed "$(dpkg-deb -f "$voiceDeb" Depends)")" ||
    Fail "guess-by-ear-voice does not depend on sox"
  [ "$(dpkg-deb -f "$voiceDeb" Recommends)" = espeak-ng ] || Fail "guess-by-ear-voice recommends"
  [ "$(dpkg-deb -f "$voiceDeb" Suggests)" = flite ] || Fail "guess-by-ear-voice suggests"

  installedByUs=true
  Apt install -y --no-install-recommends "$gameDeb" "$voiceDeb" >"$work/apt.log" 2>&1 ||
    Fail "apt-get install failed: $(cat "$work/apt.log")"
  # Each package holds its part of the installation, and its copyright and changelog.
  : >"$work/files"
  for package in guess-by-ear guess-by-ear-voice; do
    part=game
    [ "$package" = guess-by-ear ] || part=voice
    dpkg -L "$package" | while read -r path; do [ -d "$path" ] || echo "$path"; done |
      grep -v "^/usr/share/lintian/overrides/$package\$" | sort >"$work/files.$package"
    diff <({
      ExpectedFiles /usr "$part"
      echo "/usr/share/doc/$package/copyright"
      echo "/usr/share/doc/$package/changelog.gz"
    } | sort) "$work/files.$package" || Fail "$package holds other files than expected"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
      "/usr/share/doc/$package/copyright" || Fail "$package: the copyright file is not DEP-5"
    cat "$work/files.$package" >>"$work/files"
  done
  CheckInstalledFiles /usr
  CheckDesktopFiles /usr
  if command -v man >/dev/null; then
    [ "$(man -w 6 guess-by-ear)" = "/usr/$manDir/man6/guess-by-ear.6.gz" ] ||
      Fail "man does not find the page"
  fi
  # By name, on the path every user has on Debian, in the shipped voice and in a player's own.
  debianPath=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
  PlayAndQuit guess-by-ear "/usr/$programDir/guess-by-ear" "/usr/$dataDir" PATH=$debianPath
  screen=$germanScreen PlayAndQuit guess-by-ear "/usr/$programDir/guess-by-ear" "/usr/$dataDir" \
    PATH=$debianPath "${german[@]}"
  MakeOwnVoice "/usr/$gamesDir/guess-by-ear-voice" "$work/home/.local/share"
  PlayAndQuit guess-by-ear "/usr/$programDir/guess-by-ear" "$work/home/.local/share/guess-by-ear" \
    PATH=$debianPath

  Apt remove -y guess-by-ear guess-by-ear-voice >"$work/apt.log" 2>&1 ||
    Fail "apt-get remove failed: $(cat "$work/apt.log")"
  installedByUs=false
  for package in guess-by-ear guess-by-ear-voice; do
    left=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ -n "$left" ] && [ "$left" != not-installed ]; then
      Fail "$package is still known to dpkg after removal: $left"
    fi
  done
  while read -r path; do
    [ ! -e "$path" ] || Fail "left behind: $path"
  done <"$work/files"
  for dir in "/usr/$programDir" "/usr/$dataDir" "/usr/$voiceProgramDir" "/usr/$voiceDataDir"; do
    [ ! -e "$dir" ] || Fail "left behind: $dir"
  done
  echo "built ${gameDeb##*/} and ${voiceDeb##*/}, with no lintian error or warning; installed them, played from another folder in the shipped voice and in a player's, removed without a trace"
  ;;

*)
  Fail "unknown mode $mode"
  ;;
esac
