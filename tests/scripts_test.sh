#!/usr/bin/env bash
# What the scripts around the game print, since a screen reader reads every line of it.
#
#   scripts_test.sh install-deps SOURCE        without root and sudo, the installer names what
#                                              is missing and the command for an administrator
#   scripts_test.sh play SOURCE BUILD          play.sh: silent once built, a few plain lines on
#                                              a first run, the log named only on a failure
#   scripts_test.sh configure SOURCE BUILD     configuring without GoogleTest says nothing
#                                              alarming
#   scripts_test.sh test-sh SOURCE             test.sh: apt's and the builds' lines in a log it
#                                              names, ctest's on the terminal
#   scripts_test.sh chroot-removal SOURCE      test-in-chroot.sh removes its chroot only on its
#                                              own file system, and only with nothing mounted
#   scripts_test.sh autopkgtests SOURCE BUILD  debian/tests pass on the installed game in a
#                                              German tester's locale
#
# Stand-ins for dpkg-query, apt-get, sudo, cmake, ctest, debootstrap, mount and the like, first
# on the path, play the system's part where the real one would change the system or take
# minutes.
set -euo pipefail

mode=${1:?mode: install-deps, play, configure, test-sh, chroot-removal or autopkgtests}
source=$(realpath "${2:?source folder}")

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readable by nobody, who runs some cases.
chmod 755 "$work"

# A stand-in that appends its name and arguments to $work/calls and succeeds.
Recorder() {
  local name=$1 dir=$2
  cat >"$dir/$name" <<EOF
#!/bin/bash
echo "$name \$*" >>"$work/calls"
EOF
  chmod 755 "$dir/$name"
}

# dpkg-query saying that no package is installed, or that every one is; dpkg knowing no
# foreign architecture, and recording what else it is asked to do.
Installed() {
  local dir=$1 answer=$2
  if $answer; then
    printf '#!/bin/bash\nprintf "install ok installed"\n' >"$dir/dpkg-query"
  else
    printf '#!/bin/bash\nexit 1\n' >"$dir/dpkg-query"
  fi
  cat >"$dir/dpkg" <<EOF
#!/bin/bash
[ "\$1" = --print-foreign-architectures ] || echo "dpkg \$*" >>"$work/calls"
EOF
  chmod 755 "$dir/dpkg-query" "$dir/dpkg"
}

case $mode in
install-deps)
  # A copy nobody can read, wherever the source lies.
  cp "$source/tools/install-deps.sh" "$work/install-deps.sh"
  cp "$source/tools/lib.sh" "$work/lib.sh"
  chmod 755 "$work/install-deps.sh"
  : >"$work/calls"
  chmod 666 "$work/calls"
  # A path with only what the installer needs, and so without sudo.
  bin=$work/bin
  mkdir "$bin"
  for tool in bash grep id find sort comm readlink basename sed env rm sh chmod ln mkdir mktemp tail \
    sleep touch; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  # The system's folders that the installer looks at and changes, in a folder of the test's.
  root=$work/root
  mkdir -p "$root/usr/sbin" "$root/etc/systemd/system" "$root/etc/systemd/user"
  chmod -R 777 "$root"
  # Where the installer keeps its log.
  tmp=$work/tmp
  mkdir -m 777 "$tmp"
  Installed "$bin" false
  # An apt-get that records what it is asked, and how debconf would ask its questions.
  cat >"$bin/apt-get" <<STANDIN
#!/bin/bash
echo "apt-get \$* (debconf: \${DEBIAN_FRONTEND:-asks})" >>"$work/calls"
STANDIN
  chmod 755 "$bin/apt-get"

  # As another user than root: nobody when we are root, else ourselves.
  asUser=()
  if [ "$(id -u)" -eq 0 ]; then
    asUser=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  fi

  # sudo for a user whose sudoers rule is $SUDO_RULE: nopasswd; password, which it asks for
  # once and then remembers until apt-get runs with SUDO_FORGETS set; or none, where it asks and
  # then refuses. Each question is recorded as "sudo asks"; what it lets run is recorded and run,
  # with the environment cleared, as sudo's env_reset does.
  mkdir -m 777 "$work/sudo-state"
  cat >"$work/sudo" <<STANDIN
#!/bin/bash
remembered=$work/sudo-state/remembered
asking=true validating=false
[ "\$1" != -n ] || { asking=false; shift; }
if [ "\$1" = -v ]; then
  validating=true
  shift
  [ "\$1" != -p ] || shift 2
fi
if [ "\$SUDO_RULE" != nopasswd ] && [ ! -e "\$remembered" ]; then
  \$asking || { echo "sudo: a password is required" >&2; exit 1; }
  echo "sudo asks" >>"$work/calls"
  [ "\$SUDO_RULE" = password ] || { echo "\$(id -un) is not in the sudoers file." >&2; exit 1; }
  touch "\$remembered"
fi
\$validating && exit 0
echo "sudo \$*" >>"$work/calls"
[ -z "\${SUDO_FORGETS:-}" ] || [[ " \$* " != *" apt-get install "* ]] || rm -f "\$remembered"
exec env -i PATH="\$PATH" "\$@"
STANDIN
  chmod 755 "$work/sudo"

  for purpose in play windows; do
    architecture=""
    [ "$purpose" = play ] || architecture="dpkg --add-architecture i386 && "
    # Each case: who runs it, what sudo lets them do, the exit status, how often sudo asks for a
    # password, and what the installer says of it. The missing packages are those the first case
    # names.
    while IFS='|' read -r who rule status asks says; do
      runAs=("${asUser[@]}")
      if [ "$who" = root ]; then
        [ "$(id -u)" -eq 0 ] || continue
        runAs=()
      fi
      rm -f "$bin/sudo" "$work/sudo-state/remembered"
      [ "$rule" = absent ] || cp "$work/sudo" "$bin/sudo"
      : >"$work/calls"
      got=0
      "${runAs[@]}" env -i PATH="$bin" GBE_INSTALL_ROOT="$root" TMPDIR="$tmp" SUDO_RULE="${rule%,*}" \
        SUDO_FORGETS="$([ "${rule#*,}" != forgets ] || echo yes)" "$work/install-deps.sh" "$purpose" \
        >"$work/out" 2>&1 </dev/null || got=$?
      case="$purpose as $who, sudo $rule"
      out=$(grep -v "is not in the sudoers file" "$work/out" || true)
      [ "$got" -eq "$status" ] || Fail "$case: exit status $got: $out"
      [ "$(grep -c '^sudo asks$' "$work/calls" || true)" -eq "$asks" ] ||
        Fail "$case: sudo asked for a password $(grep -c '^sudo asks$' "$work/calls" || true) times: $(cat "$work/calls")"
      [ ! -e "$root/usr/sbin/policy-rc.d" ] || [ "${rule#*,}" = forgets ] ||
        Fail "$case: left its policy-rc.d behind"
      rm -f "${root:?}/usr/sbin/policy-rc.d"
      ! grep -q "command not found" <<<"$out" || Fail "$case: $out"
      if [ "$status" -eq 3 ]; then
        # Nothing run; the packages named once each, and the command that installs just those.
        ! grep -vx "sudo asks" "$work/calls" || Fail "$case: ran the above"
        missing=$(sed -n 's/^Missing packages: \(.*\)\.$/\1/p' <<<"$out")
        [[ " $missing " == *" cmake "* ]] || Fail "$case: the missing packages are not named: $out"
        [ -z "$(tr ' ' '\n' <<<"$missing" | sort | uniq -d)" ] || Fail "$case: named twice: $missing"
        [ "$out" = "Missing packages: $missing.
Installing them needs root, and $says. An administrator can run, as root:
  ${architecture}apt-get update && apt-get install --no-install-recommends $missing" ] ||
          Fail "$case printed: $out"
        continue
      fi
      # Installed, through sudo or as root: those packages, with no question asked, apt's lines
      # in a log it names in its one line and removes once all went well.
      expected="apt-get update (debconf: asks)
apt-get install -y --no-install-recommends $missing (debconf: noninteractive)"
      [ "$purpose" = play ] || expected="dpkg --add-architecture i386
$expected"
      [ "$(grep -E "^(apt-get|dpkg) " "$work/calls")" = "$expected" ] ||
        Fail "$case, ran: $(cat "$work/calls")"
      through=0
      [ "$who" = root ] || through=$(wc -l <<<"$expected")
      [ "$(grep -cE "^sudo (env [^ ]+ )?(apt-get|dpkg) " "$work/calls" || true)" -eq "$through" ] ||
        Fail "$case: ran through sudo other than $through of these: $(cat "$work/calls")"
      line="Installing: $missing; apt's output goes to $tmp/guess-by-ear-install."
      if [ -z "$says" ]; then
        [[ $out =~ ^"$line"[[:alnum:]]+$ ]] || Fail "$case printed: $out"
        [ -z "$(ls -A "$tmp")" ] || Fail "$case left its log behind: $(ls "$tmp")"
      else
        # sudo forgot the password while apt ran: the clean-up asks for none, and says what it
        # could not do.
        [[ $out =~ ^"$line"[[:alnum:]]+$'\n'"$says"$'\n' ]] || Fail "$case printed: $out"
        rm -f "${tmp:?}"/*
      fi
    done <<CASES
user|absent|3|0|sudo is not installed
user|none|3|1|sudo did not let you
user|password|0|1|
user|nopasswd|0|0|
user|password,forgets|1|1|$root/usr/sbin/policy-rc.d is still there and keeps every service from starting; an administrator can remove it.
root|absent|0|0|
CASES
  done
  echo "sudo asks for a password once at most; without sudo or its leave, the missing packages and the command are named"

  # The packages' own scripts enable their services, and would start them: the install lets
  # nothing start, and disables again exactly what the packages asked for newly enabled,
  # leaving what was enabled before and what their dependencies enable.
  cat >"$bin/dpkg-query" <<'END'
#!/bin/bash
[ "$1" = -S ] || exit 1
case $2 in
*/fenrir.service) echo "fenrir: /usr/lib/systemd/system/fenrir.service" ;;
*/pulseaudio.socket) echo "pulseaudio: /usr/lib/systemd/user/pulseaudio.socket" ;;
*/pipewire.service) echo "pipewire:amd64: /usr/lib/systemd/user/pipewire.service" ;;
*/getty@.service) echo "systemd: /usr/lib/systemd/system/getty@.service" ;;
*) exit 1 ;;
esac
END
  cat >"$bin/apt-get" <<END
#!/bin/bash
[ "\$1" = install ] || exit 0
policy=$root/usr/sbin/policy-rc.d
status=0
[ -x "\$policy" ] && "\$policy" fenrir start || status=\$?
echo "policy-rc.d answers \$status" >>"$work/calls"
Enable() { mkdir -p "$root/etc/systemd/\$1"; ln -s "\$2" "$root/etc/systemd/\$1/\$3"; }
Enable system/getty.target.wants /usr/lib/systemd/system/fenrir.service fenrir.service
Enable user/sockets.target.wants /usr/lib/systemd/user/pulseaudio.socket pulseaudio.socket
Enable system/getty.target.wants /usr/lib/systemd/system/getty@.service getty@tty1.service
echo "Setting up fenrir (2.0) ..."
echo "W: a warning of apt's" >&2
# The packages are configured: how apt ends now, and the script with it. A Ctrl-C reaches
# the script and apt at once.
case \$APT_ENDS in
failing) exit 100 ;;
ctrl-c) kill -INT \$PPID; trap - INT; kill -INT \$\$ ;;
sigterm) kill -TERM \$PPID; exit 143 ;;
esac
END
  cat >"$bin/deb-systemd-helper" <<END
#!/bin/bash
echo "deb-systemd-helper \$* for \$DPKG_MAINTSCRIPT_PACKAGE" >>"$work/calls"
END
  printf '#!/bin/bash\nexec "$@"\n' >"$bin/sudo"
  chmod 755 "$bin/dpkg-query" "$bin/apt-get" "$bin/deb-systemd-helper" "$bin/sudo"
  Links() { (cd "$root/etc/systemd" && find . -type l | LC_ALL=C sort); }
  ours="./system/getty.target.wants/getty@tty1.service
./user/default.target.wants/pipewire.service"
  for before in none theirs; do
    rm -rf "$root/etc/systemd" "$root/usr/sbin/policy-rc.d"
    mkdir -p "$root/etc/systemd/user/default.target.wants"
    ln -s /usr/lib/systemd/user/pipewire.service "$root/etc/systemd/user/default.target.wants/"
    if [ $before = theirs ]; then
      printf '#!/bin/sh\nexit 0\n' >"$root/usr/sbin/policy-rc.d"
      chmod 755 "$root/usr/sbin/policy-rc.d"
    fi
    : >"$work/calls"
    env -i PATH="$bin" GBE_INSTALL_ROOT="$root" TMPDIR="$tmp" APT_ENDS=well \
      "$work/install-deps.sh" test >"$work/out" 2>&1 ||
      Fail "services, $before policy-rc.d before: $(cat "$work/out")"
    links=$(Links)
    [ "$links" = "$ours" ] || Fail "services, $before policy-rc.d before: enabled afterwards: $links"
    [ "$(wc -l <"$work/out")" -eq 1 ] || Fail "services: apt's lines reached the terminal: $(cat "$work/out")"
    grep -qxF "deb-systemd-helper disable fenrir.service for fenrir" "$work/calls" &&
      grep -qxF "deb-systemd-helper --user disable pulseaudio.socket for pulseaudio" "$work/calls" ||
      Fail "services: the units were not disabled through the helper: $(cat "$work/calls")"
    if [ $before = none ]; then
      grep -qxF "policy-rc.d answers 101" "$work/calls" ||
        Fail "services: a start was allowed during the install: $(cat "$work/calls")"
      [ ! -e "$root/usr/sbin/policy-rc.d" ] || Fail "services: policy-rc.d left behind"
    else
      [ "$(cat "$root/usr/sbin/policy-rc.d")" = $'#!/bin/sh\nexit 0' ] ||
        Fail "services: the system's own policy-rc.d was changed"
    fi
  done

  # However the script ends once apt has configured the packages, the units they enabled are
  # disabled again and policy-rc.d goes; a failure names the log, which holds apt's lines.
  for ending in failing:1 ctrl-c:130 sigterm:143; do
    rm -rf "$root/etc/systemd" "$root/usr/sbin/policy-rc.d" "${tmp:?}"/*
    mkdir -p "$root/etc/systemd/user/default.target.wants"
    ln -s /usr/lib/systemd/user/pipewire.service "$root/etc/systemd/user/default.target.wants/"
    status=0
    env -i PATH="$bin" GBE_INSTALL_ROOT="$root" TMPDIR="$tmp" APT_ENDS="${ending%:*}" \
      "$work/install-deps.sh" test >"$work/out" 2>&1 </dev/null || status=$?
    [ "$status" -eq "${ending#*:}" ] || Fail "apt ${ending%:*}: exit status $status: $(cat "$work/out")"
    links=$(Links)
    [ "$links" = "$ours" ] || Fail "apt ${ending%:*}: enabled afterwards: $links"
    [ ! -e "$root/usr/sbin/policy-rc.d" ] || Fail "apt ${ending%:*}: policy-rc.d left behind"
    logs=("$tmp"/guess-by-ear-install.*)
    if [ ${#logs[@]} -ne 1 ] || ! grep -qxF "W: a warning of apt's" "${logs[0]}"; then
      Fail "apt ${ending%:*}: no log with apt's lines: ${logs[*]}"
    fi
    grep -qF "apt's output is in ${logs[0]}" "$work/out" ||
      Fail "apt ${ending%:*}: the log is not named again: $(cat "$work/out")"
  done
  echo "installing starts nothing and leaves enabled only what was, or what the system enables, however it ends"
  ;;

play)
  build=$(realpath "${3:?build folder}")
  # A copy of the two scripts, with a cmake that plays the build: each case says what the
  # build prints and how it ends.
  tree=$work/tree
  mkdir -p "$tree/tools" "$work/tmp"
  cp "$source/play.sh" "$tree/"
  cp "$source/tools/install-deps.sh" "$source/tools/lib.sh" "$tree/tools/"
  bin=$work/bin
  mkdir "$bin"
  cat >"$bin/cmake" <<'EOF'
#!/bin/bash
if [ "$1" = -S ]; then
  echo "-- Configuring done"
  mkdir -p build/games && touch build/CMakeCache.txt
  printf '%s\n' '#!/bin/sh' 'cd "${0%/*}/../guess-by-ear" && exec ./guess-by-ear' >build/games/guess-by-ear
  chmod 755 build/games/guess-by-ear
  exit 0
fi
cat "$BUILD_SCRIPT"
mkdir -p build/guess-by-ear
printf '#!/bin/bash\necho "the game, in $PWD"\n' >build/guess-by-ear/guess-by-ear
chmod 755 build/guess-by-ear/guess-by-ear
exit "$BUILD_STATUS"
EOF
  chmod 755 "$bin/cmake"
  Recorder apt-get "$bin"
  Recorder sudo "$bin"
  game="the game, in $tree/build/guess-by-ear"

  # Runs the copied play.sh; $1: whether every package is installed; $2: the build's exit
  # status; the rest: the build's lines.
  Play() {
    local installed=$1 status=$2
    shift 2
    Installed "$bin" "$installed"
    printf '%s\n' "$@" >"$work/build-prints"
    : >"$work/calls"
    BUILD_SCRIPT=$work/build-prints BUILD_STATUS=$status TMPDIR=$work/tmp PATH="$bin:$PATH" \
      "$tree/play.sh" </dev/null >"$work/out" 2>&1
  }

  # The first run: what it installs, that it builds, then the game; no log left behind.
  Play false 0 "[ 10%] Building CXX object game/main.cpp.o" "[100%] Linking CXX executable" ||
    Fail "first run: $(cat "$work/out")"
  out=$(cat "$work/out")
  [[ $out == "Installing: "* ]] || Fail "first run did not say what it installs: $out"
  [ "$(sed 1d <<<"$out")" = "Building the game; the first time takes a minute or two."$'\n'"$game" ] ||
    Fail "first run printed: $out"
  grep -q "apt-get install -y --no-install-recommends cmake" "$work/calls" ||
    Fail "first run installed nothing: $(cat "$work/calls")"

  # A player who may not use sudo: the installer's own lines, the packages and the command for
  # an administrator, and nothing after them.
  printf '#!/bin/bash\n[ "$1" != -u ] || exec echo 1000\nexec %q "$@"\n' "$(command -v id)" >"$bin/id"
  printf '#!/bin/bash\nexit 1\n' >"$bin/sudo"
  chmod 755 "$bin/id" "$bin/sudo"
  status=0
  Play false 0 "[ 10%] Building CXX object game/main.cpp.o" || status=$?
  out=$(cat "$work/out")
  [ "$status" -eq 1 ] && [ "$(wc -l <<<"$out")" -eq 3 ] &&
    [ "$(sed -n 2p <<<"$out")" = "Installing them needs root, and sudo did not let you. An administrator can run, as root:" ] &&
    [[ $(sed -n 3p <<<"$out") == "  apt-get update && apt-get install --no-install-recommends cmake "* ]] ||
    Fail "without leave to use sudo, status $status: $out"
  rm "$bin/id"
  Recorder sudo "$bin"

  # Built already: nothing but the game. Rebuilt: one line, however long the build.
  Play true 0 "[ 50%] Built target gbe_game" "[100%] Built target guess-by-ear" ||
    Fail "built: $(cat "$work/out")"
  [ "$(cat "$work/out")" = "$game" ] || Fail "once built, play.sh printed: $(cat "$work/out")"
  Play true 0 "[  4%] Building CXX object a.o" "[  8%] Building CXX object b.o" \
    "[100%] Linking CXX executable" || Fail "rebuilt: $(cat "$work/out")"
  [ "$(cat "$work/out")" = "Building the game."$'\n'"$game" ] ||
    Fail "a rebuild printed: $(cat "$work/out")"
  [ -z "$(ls -A "$work/tmp")" ] || Fail "play.sh left files behind: $(ls "$work/tmp")"

  # A failed build: one line that names the log, which holds everything the build printed.
  lines=()
  for n in $(seq 200); do lines+=("compiler complaint $n"); done
  status=0
  Play true 2 "[ 10%] Building CXX object a.o" "${lines[@]}" || status=$?
  [ "$status" -ne 0 ] || Fail "a failed build ended play.sh with status 0"
  out=$(cat "$work/out")
  logs=("$work"/tmp/guess-by-ear-play.*)
  [ ${#logs[@]} -eq 1 ] && [ -f "${logs[0]}" ] || Fail "no single log: ${logs[*]}"
  [ "$out" = "Building the game."$'\n'"Building the game failed. Everything it printed is in ${logs[0]}" ] ||
    Fail "a failed build printed: $out"
  grep -qx "compiler complaint 200" "${logs[0]}" || Fail "the log lacks the build's output"
  ! grep -q "$game" <<<"$out" || Fail "the game started after a failed build"

  # The real script in the real tree prints nothing before the game, when that tree's build
  # folder is the one being tested and is built.
  if [ "$build" != "$(realpath -m "$source/build")" ]; then
    echo "play.sh prints only what it should; the real tree's build/ is not this build, so not run there"
    exit 0
  fi
  firstScreen=$'Please press the keys i and k to navigate among the numbers.\n'
  firstScreen+=$'You have 5 tries to guess the number.\n'
  firstScreen+=$'Tries: 0'
  out=$(printf q | AUDIODEV=null ALSA_CONFIG_PATH="$source/tests/support/alsa/null.conf" \
    timeout 60 "$source/play.sh" 2>&1) ||
    Fail "the real play.sh failed: $out"
  [ "$out" = "$firstScreen" ] || Fail "the real play.sh printed more than the game: $out"

  # It plays the player's own voice, as the installed command does, where guess-by-ear-voice
  # puts it: the home's, or XDG_DATA_HOME's when that is a full path; a folder without all six
  # files is passed over. That voice's TooLow.wav is damaged, so that the game names it when it
  # plays there.
  for f in Intro.wav TooLow.wav TooHigh.wav Congratulations.wav YouLost.wav Numbers.fsb; do
    cp "$build/guess-by-ear/$f" "$work/voice-$f"
  done
  head -c 100 /dev/urandom >"$work/voice-TooLow.wav"
  damaged="guess-by-ear: TooLow.wav cannot be used (it is not a WAV file); that sound will not be played"
  while IFS='|' read -r what own dataHome leaveOut says; do
    rm -rf "${work:?}/home" "$work/data"
    mkdir -p "$work/home" "$own"
    for f in Intro.wav TooLow.wav TooHigh.wav Congratulations.wav YouLost.wav Numbers.fsb; do
      [ "$f" = "$leaveOut" ] || cp "$work/voice-$f" "$own/$f"
    done
    out=$(printf q | env -u XDG_DATA_HOME HOME="$work/home" ${dataHome:+XDG_DATA_HOME="$dataHome"} \
      AUDIODEV=null ALSA_CONFIG_PATH="$source/tests/support/alsa/null.conf" \
      timeout 60 "$source/play.sh" 2>"$work/err") || Fail "$what: the real play.sh failed: $out $(cat "$work/err")"
    [ "$out" = "$firstScreen" ] && [ "$(cat "$work/err")" = "$says" ] ||
      Fail "$what: play.sh printed: $out $(cat "$work/err")"
  done <<CASES
the home's voice|$work/home/.local/share/guess-by-ear|||$damaged
XDG_DATA_HOME's voice|$work/data/guess-by-ear|$work/data||$damaged
a relative XDG_DATA_HOME|$work/home/.local/share/guess-by-ear|data||$damaged
a voice without its bank|$work/home/.local/share/guess-by-ear||Numbers.fsb|
CASES
  echo "play.sh prints only what it should, nothing before the game once built, and plays the player's own voice"
  ;;

test-sh)
  # A copy of test.sh and the installer on a path of stand-ins: apt-get and the builds talk a
  # lot, as the real ones do, and ctest says its few lines.
  tree=$work/tree
  mkdir -p "$tree/tools" "$work/tmp"
  cp "$source/test.sh" "$tree/"
  cp "$source/tools/install-deps.sh" "$source/tools/lib.sh" "$tree/tools/"
  bin=$work/bin
  mkdir "$bin"
  for tool in bash grep id find sort comm readlink basename dirname sed env rm sh chmod ln mkdir \
    mktemp tail cat seq nproc; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  cat >"$bin/apt-get" <<'EOF2'
#!/bin/bash
for n in $(seq 300); do echo "Get:$n http://deb.debian.org/debian testing/main package$n"; done
echo "W: a warning of apt's" >&2
EOF2
  cat >"$bin/cmake" <<'EOF2'
#!/bin/bash
echo "cmake $*" >>"$CALLS"
if [ "$1" = --build ]; then
  for n in $(seq 200); do echo "[ $((n / 2))%] Building CXX object file$n.o"; done
  if [ "$2" = "$FAILING_BUILD" ]; then
    echo "file7.cpp:1:1: error: a compiler's complaint" >&2
    exit 2
  fi
else
  echo "-- Configuring done"
fi
EOF2
  cat >"$bin/ctest" <<'EOF2'
#!/bin/bash
echo "ctest $*" >>"$CALLS"
echo "1/1 Test #1: Game.Plays ...   Passed    0.01 sec"
echo "100% tests passed, 0 tests failed out of 1"
EOF2
  Recorder sudo "$bin"
  chmod 755 "$bin/apt-get" "$bin/cmake" "$bin/ctest"
  # Twice for the first build, whose screen readers' sessions run on their own, and once for the
  # sanitizers' build, which leaves them out.
  ctestOnce="1/1 Test #1: Game.Plays ...   Passed    0.01 sec
100% tests passed, 0 tests failed out of 1"
  ctestSays="$ctestOnce
$ctestOnce"

  # $1: whether every package is installed; $2: the build folder whose build fails, if any.
  TestSh() {
    Installed "$bin" "$1"
    : >"$work/calls"
    rm -rf "${work:?}/tmp/"*
    env -i PATH="$bin" HOME="$work" TMPDIR="$work/tmp" CALLS="$work/calls" FAILING_BUILD="$2" \
      "$tree/test.sh" </dev/null >"$work/out" 2>&1
  }

  # A first run: a line that names the log, one for what it installs, one before each build,
  # and ctest's own lines; apt's and the builds' lines are in the log, which goes at the end.
  TestSh false "" || Fail "a first run failed: $(cat "$work/out")"
  out=$(cat "$work/out")
  log=$(sed -n '1s/^The output of apt and of the builds goes to //p' <<<"$out")
  [[ $log == "$work/tmp/guess-by-ear-test."* ]] || Fail "the first line does not name a log: $out"
  [[ $(sed -n 2p <<<"$out") == "Installing: cmake "* ]] || Fail "it did not say what it installs: $out"
  [ "$(sed 1,2d <<<"$out")" = "Building the game and its tests.
$ctestSays
Building them again with the sanitizers.
$ctestOnce" ] || Fail "a first run printed: $out"
  [ ! -e "$log" ] || Fail "the log is left after a run that went well"
  [ "$(grep -c '^cmake --build' "$work/calls")" -eq 2 ] || Fail "not both builds ran: $(cat "$work/calls")"

  # Everything installed: nothing said of installing.
  TestSh true "" || Fail "a second run failed: $(cat "$work/out")"
  [ "$(sed 1d "$work/out")" = "Building the game and its tests.
$ctestSays
Building them again with the sanitizers.
$ctestOnce" ] || Fail "with everything installed, test.sh printed: $(cat "$work/out")"

  # A failed build: it is named with the log, which holds all the build printed; the end of
  # the log follows, since this is no terminal; nothing is tested after it.
  for failing in build build-sanitize; do
    status=0
    TestSh true "$failing" || status=$?
    [ "$status" -ne 0 ] || Fail "a failed build in $failing/ ended test.sh with status 0"
    out=$(cat "$work/out")
    log=$(sed -n '1s/^The output of apt and of the builds goes to //p' <<<"$out")
    grep -qxF "file7.cpp:1:1: error: a compiler's complaint" "$log" ||
      Fail "the log lacks the build's output: $log"
    grep -qE "^Building (the game and its tests|with the sanitizers) failed. Everything it printed is in $log\$" \
      <<<"$out" || Fail "a failed build in $failing/ is not named with the log: $out"
    [ "$(grep -c "^ctest" "$work/calls" || true)" -eq "$([ $failing = build ] && echo 0 || echo 2)" ] ||
      Fail "tests ran after the failed build in $failing/: $(cat "$work/calls")"
  done
  echo "test.sh names its log, keeps apt's and the builds' lines in it and ctest's on the terminal"
  ;;

chroot-removal)
  # tools/test-in-chroot.sh with every command that would change the system a stand-in: the
  # chroot is made, its mounts listed and undone, and then removed or, when that is not safe,
  # kept and named.
  bin=$work/bin
  mkdir "$bin"
  cat >"$bin/id" <<'EOF2'
#!/bin/bash
if [ "$1" = -u ]; then echo 0; else exec /usr/bin/id "$@"; fi
EOF2
  # debootstrap ... SUITE ROOT MIRROR SCRIPT: a root with the folders the script writes to.
  cat >"$bin/debootstrap" <<EOF2
#!/bin/bash
echo "\$4" >"$work/root-made"
mkdir -p "\$4/etc/apt/apt.conf.d" "\$4/proc" "\$4/sys" "\$4/dev" "\$4/run" "\$4/root"
EOF2
  # findmnt lists the host's mounts and the chroot's until umount undid them (which it cannot
  # in the case "mounts-stay"), or fails.
  cat >"$bin/findmnt" <<EOF2
#!/bin/bash
[ "\$FINDMNT" != fails ] || exit 1
root=\$(cat "$work/root-made")
printf '%s\n' / /proc
if [ -e "$work/mounted" ]; then printf '%s\n' "\$root" "\$root/dev" "\$root/proc"; fi
EOF2
  cat >"$bin/mount" <<EOF2
#!/bin/bash
echo "mount \$*" >>"$work/calls"
touch "$work/mounted"
EOF2
  cat >"$bin/umount" <<EOF2
#!/bin/bash
echo "umount \$*" >>"$work/calls"
[ "\$FINDMNT" != mounts-stay ] || exit 32
rm -f "$work/mounted"
EOF2
  cat >"$bin/rm" <<EOF2
#!/bin/bash
echo "rm \$*" >>"$work/calls"
exec /bin/rm "\$@"
EOF2
  cat >"$bin/git" <<'EOF2'
#!/bin/bash
mkdir -p "${@: -1}"
EOF2
  Recorder chroot "$bin"
  chmod 755 "$bin"/*

  for case in unmounted:0 mounts-stay:1 fails:1; do
    findmnt=${case%:*}
    : >"$work/calls"
    rm -f "$work/root-made" "$work/mounted"
    status=0
    env FINDMNT="$findmnt" PATH="$bin:$PATH" "$source/tools/test-in-chroot.sh" testing \
      >"$work/out" 2>&1 || status=$?
    root=$(cat "$work/root-made")
    chrootWork=${root%/root}
    [[ $chrootWork == /var/tmp/gbe-chroot.* ]] || Fail "$findmnt: made its chroot in $root"
    grep -q "^chroot $root " "$work/calls" || Fail "$findmnt: the suite never ran: $(cat "$work/out" "$work/calls")"
    [ "$status" -eq "${case#*:}" ] || Fail "$findmnt: exit status $status: $(cat "$work/out")"
    if [ "$findmnt" = unmounted ]; then
      grep -qxF "rm -rf --one-file-system $chrootWork" "$work/calls" ||
        Fail "the chroot was not removed on its own file system alone: $(cat "$work/calls")"
      [ ! -e "$chrootWork" ] || Fail "the chroot is still there"
    else
      # Left as it is, with a line that says why.
      [ -d "$root/root" ] || { /bin/rm -rf "$chrootWork"; Fail "$findmnt: the chroot was removed"; }
      /bin/rm -rf "$chrootWork"
      ! grep -q "^rm .*$chrootWork" "$work/calls" || Fail "$findmnt: removed: $(cat "$work/calls")"
      grep -qF "not removing $chrootWork" "$work/out" || Fail "$findmnt: says nothing: $(cat "$work/out")"
    fi
  done
  echo "the chroot is removed on its own file system alone, never while findmnt fails or shows a mount"
  ;;

autopkgtests)
  build=$(realpath "${3:?build folder}")
  # debian/tests as Debian's CI runs them, on the game installed under /usr, by testers whose
  # locale is German (made with localedef): the cases compare English, whatever the tester's
  # language. The install and the locale go into a layer over /usr in a mount namespace of the
  # test's own, so that the system's /usr stays as it is.
  if [ "$(id -u)" -ne 0 ] || [ ! -e /usr/share/i18n/locales/de_DE ]; then
    echo "skipped: needs root, to lay a layer over /usr, and the locales' sources"
    exit 77
  fi
  # Each case: the test, and the tester's locale.
  cases="play|LANG=de_DE.UTF-8
play|LANG=de_DE.UTF-8 LANGUAGE=de
play|LC_ALL=de_DE.UTF-8 LANGUAGE=de:fr
voice|LC_ALL=de_DE.UTF-8 LANGUAGE=de"
  status=0
  unshare -m --propagation private bash -c '
    set -euo pipefail
    work=$1 build=$2 source=$3 cases=$4
    mkdir "$work/layer"
    mount -t tmpfs layer "$work/layer"
    mkdir "$work/layer/upper" "$work/layer/work"
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/layer/upper,workdir=$work/layer/work" /usr
    cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
      { echo "FAIL: cmake --install: $(cat "$work/install.log")"; exit 1; }
    localedef --no-archive -i de_DE -f UTF-8 de_DE.UTF-8 >"$work/localedef.log" 2>&1 ||
      { echo "FAIL: localedef: $(cat "$work/localedef.log")"; exit 1; }
    # Else this proves nothing.
    first=$(cd / && env -u LC_ALL -u LANGUAGE LANG=de_DE.UTF-8 AUDIODEV=null timeout 10 /usr/games/guess-by-ear \
      </dev/null 2>/dev/null | head -n 1) || true
    [ -n "$first" ] && [[ $first != "Please press"* ]] ||
      { echo "FAIL: the German tester sees no German: $first"; exit 1; }
    while IFS="|" read -r test locale; do
      read -r -a settings <<<"$locale"
      mkdir -p "$work/autopkgtest"
      if ! env -u LC_ALL -u LANGUAGE -u LC_MESSAGES "${settings[@]}" AUTOPKGTEST_TMP="$work/autopkgtest" \
        "$source/debian/tests/$test" >"$work/test.log" 2>&1; then
        echo "FAIL: debian/tests/$test under $locale: $(cat "$work/test.log")"
        exit 1
      fi
    done <<<"$cases"' _ "$work" "$build" "$source" "$cases" || status=$?
  [ "$status" -eq 0 ] || exit "$status"
  echo "debian/tests pass whatever the tester's locale"
  ;;

configure)
  build=$(realpath "${3:?build folder}")
  # GoogleTest out of sight: every prefix ignored, and what the project does need found where
  # the tested build found it.
  cache=$build/CMakeCache.txt
  CacheValue() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  args=(-DCMAKE_IGNORE_PREFIX_PATH="/usr;/")
  # shellcheck disable=SC2043 # one name so far; the next goes beside it
  for name in GBE_GZIP; do
    value=$(CacheValue "$name")
    [ -n "$value" ] || Fail "no $name in $cache"
    args+=("-D$name=$value")
  done
  out=$(cmake -S "$source" -B "$work/build" "${args[@]}" 2>&1) || Fail "configure failed: $out"
  grep -q "GTest_DIR:PATH=GTest_DIR-NOTFOUND" "$work/build/CMakeCache.txt" ||
    Fail "GoogleTest was found all the same, so this proves nothing"
  if grep -iE "could not|warning|error|not found|missing" <<<"$out"; then
    Fail "configuring without GoogleTest printed the lines above"
  fi
  echo "configured without GoogleTest, quietly"
  ;;

*)
  Fail "unknown mode $mode"
  ;;
esac
