#!/usr/bin/env bash
# guess-by-ear-orca-profile as a player runs it, against Orca settings files of every kind, each
# in a home of its own:
#
#   orca_profile_test.sh new-settings COMMAND    no settings file yet
#   orca_profile_test.sh other-profiles COMMAND  a player's own settings, with other profiles
#   orca_profile_test.sh twice COMMAND           added twice, then taken out twice
#   orca_profile_test.sh damaged COMMAND         files that are not Orca's settings: refused
#   orca_profile_test.sh hostile COMMAND         what is no settings file at all: refused at once
#   orca_profile_test.sh symlink COMMAND         settings kept elsewhere behind a symbolic link
#   orca_profile_test.sh no-output COMMAND       standard output full or closed
#   orca_profile_test.sh usage COMMAND           no command, or an unknown one
#   orca_profile_test.sh orphaned COMMAND        the profile removed in Orca's preferences
#   orca_profile_test.sh read-only COMMAND       a settings file the player made read-only
#   orca_profile_test.sh modes COMMAND           a new file under each umask and folder mode
#   orca_profile_test.sh full-disk COMMAND       a write that fails half way
#   orca_profile_test.sh no-orca COMMAND         Orca not installed yet
#   orca_profile_test.sh gsettings COMMAND       Orca 50 and later: the profile in GSettings
#
# Where Orca 43 to 49 is installed, its own settings backend reads the JSON file back, as Orca
# does at its start and when it switches profiles. The GSettings cases run in a private session
# bus and dconf database, with Orca's schemas where installed, else a fixture of their keys.
set -euo pipefail

mode=${1:?mode}
command=${2:?guess-by-ear-orca-profile}
here=$(cd "${0%/*}" && pwd)
profile=$here/../packaging/orca/guess-by-ear.conf

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "$mode" = gsettings ] && [ -z "${GBE_TEST_WORK:-}" ]; then
  for tool in dbus-run-session dconf glib-compile-schemas; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
    { echo "SKIP: no GObject bindings for Python"; exit 77; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/config" "$work/runtime" "$work/schemas"
  chmod 700 "$work/runtime"
  # Orca's own schemas where this release has them (Orca 50 and later), else the fixture.
  if gsettings list-relocatable-schemas 2>/dev/null | grep -qx org.gnome.Orca.Speech; then
    schemas=
  else
    glib-compile-schemas --targetdir="$work/schemas" "$here/orca-schemas"
    schemas=$work/schemas
  fi
  # Only the private bus and database: nothing reaches the machine's own session.
  env -u DBUS_SESSION_BUS_ADDRESS -u GSETTINGS_BACKEND GBE_TEST_WORK="$work" \
    GSETTINGS_SCHEMA_DIR="$schemas" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" \
    timeout 50 dbus-run-session -- "$0" "$mode" "$command" 2>"$work/bus-err" ||
    { cat "$work/bus-err" >&2; exit 1; }
  grep -v '^dbus-daemon\[' "$work/bus-err" >&2 || true
  exit 0
fi

if [ -n "${GBE_TEST_WORK:-}" ]; then
  work=$GBE_TEST_WORK
  [ -n "$GSETTINGS_SCHEMA_DIR" ] || unset GSETTINGS_SCHEMA_DIR
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # No Orca schemas: the JSON file's Orca, whatever Orca this release has.
  export XDG_DATA_DIRS=$work/no-schemas
  unset GSETTINGS_SCHEMA_DIR
fi
export HOME=$work/home
unset XDG_DATA_HOME
settings=$HOME/.local/share/orca/user-settings.conf
backup=$settings.before-guess-by-ear
mkdir -p "${settings%/*}"

# The programs the command may look for: Orca (a stand-in) and, in the GSettings cases, dconf.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/orca"
chmod +x "$work/bin/orca"
! dconf=$(command -v dconf) || ln -s "$dconf" "$work/bin/dconf"

# Run ARGS...: the command's exit status, output and errors into $status, $out, $err; never
# longer than 10 s. It finds on its PATH only what $work/bin holds.
Run() {
  status=0
  timeout 10 env PATH="$work/bin" "$command" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# Check PYTHON-CODE: runs the code with `prefs` (the settings now), `before` (the file given
# as $1, or None), `shipped` (the game's profile settings), `orca_reads(profile)` (Orca's
# own merged settings, or None where Orca is not installed), `switched(a, b)` (what Orca has
# after starting with profile a and switching to b, or None), `orca_keys(profile)` (Orca's key
# bindings for a profile, or None) and `orca_default(key)` (Orca's own value).
Check() {
  local before=${1:-} code=$2 python=python3 orca withOrca=no
  # The Python that runs Orca, which can import Orca's code.
  if orca=$(command -v orca) && [[ $(head -n 1 "$orca") =~ ^#!(/[^ ]*python3[^ ]*)$ ]]; then
    python=${BASH_REMATCH[1]}
    withOrca=yes
  fi
  "$python" - "$settings" "$before" "$profile" "$withOrca" <<EOF || Fail "check failed on $mode"
import json, os, sys
prefs = json.load(open(sys.argv[1]))
before = json.load(open(sys.argv[2])) if sys.argv[2] else None
shipped = json.load(open(sys.argv[3]))
def backend():
    try:
        from orca.backends import json_backend
    except ImportError:
        # Orca 50 and later have no JSON backend left; Orca 43 to 49 must have theirs.
        if sys.argv[4] == "yes" and os.path.isdir("/usr/lib/python3/dist-packages/orca/backends"):
            raise
        return None
    return json_backend.Backend(os.path.dirname(sys.argv[1]))
def orca_reads(name=None):
    b = backend()
    return b.getGeneral(name) if b else None
def orca_keys(name):
    b = backend()
    if not b:
        return None
    return (getattr(b, "get_keybindings", None) or b.getKeybindings)(name)
def switched(start, to):
    # As Orca's settings manager switches: the new profile's settings laid over the current.
    b = backend()
    if not b:
        return None
    now = b.getGeneral(start)
    now.update(b.getGeneral(to))
    return now
def orca_default(key):
    if backend() is not None:
        from orca import settings
        return getattr(settings, key)
    return {"enableSpace": True, "enableActionKeys": True, "verbalizePunctuationStyle": 1}[key]
held = ("enableSpace", "enableActionKeys", "verbalizePunctuationStyle")
def without_ours(p):
    p = json.loads(json.dumps(p))
    p["profiles"].pop("guess-by-ear", None)
    return p
$code
EOF
}

# The profile as it should be for any player: the game's settings, the whole set of voices; F12
# cycles profiles in each of them; and a switch from the game's profile to any other gives what
# Orca has when it starts with that one.
expectProfile='
ours = prefs["profiles"]["guess-by-ear"]
assert ours["profile"] == ["Guess by Ear", "guess-by-ear"], ours
for key in held:
    assert ours[key] == shipped[key], key
assert set(ours["voices"]) == {"default", "uppercase", "hyperlink", "system"}, ours["voices"]
assert ours["voices"]["uppercase"]["average-pitch"] == 7.0
read = orca_reads("guess-by-ear")
if read is not None:
    assert read["enableSpace"] is False and read["enableActionKeys"] is False
    assert read["verbalizePunctuationStyle"] == 3
    assert read["activeProfile"] == ["Guess by Ear", "guess-by-ear"]
for name in prefs["profiles"]:
    keys = orca_keys(name)
    if keys is not None:
        assert keys["cycleSettingsProfileHandler"] == [["F12", "365", "0", "1"]], (name, keys)
    if name == "guess-by-ear":
        continue
    own, back = orca_reads(name), switched("guess-by-ear", name)
    if own is not None:
        for key in held + ("voices",):
            assert back[key] == own[key], (name, key, back[key], own[key])
'

case $mode in
new-settings)
  Run add
  [ "$status" = 0 ] || Fail "add failed: $err"
  [ -z "$err" ] || Fail "add said on stderr: $err"
  for words in 'orca --replace &' 'F12' 'Profile set to Guess by Ear' 'to go back'; do
    grep -qF "$words" <<<"$out" || Fail "no \"$words\" in how to play with it: $out"
  done
  [ ! -e "$backup" ] || Fail "a backup of a file that was not there"
  Check "" "$expectProfile"'
assert prefs["profiles"]["default"]["profile"] == ["Default", "default"]
assert set(prefs) == {"general", "profiles", "pronunciations", "keybindings"}, prefs.keys()
assert prefs["profiles"]["guess-by-ear"]["voices"]["default"]["rate"] == shipped["voices"]["default"]["rate"]
# Default holds Orca s own values, so that switching back to it undoes the game s.
for key in held:
    assert prefs["profiles"]["default"][key] == orca_default(key), key
read = orca_reads()
if read is not None:
    assert read["activeProfile"] == ["Default", "default"], read["activeProfile"]
'
  Run remove
  [ "$status" = 0 ] || Fail "remove failed: $err"
  [ ! -e "$settings" ] || Fail "remove left settings where there were none: $(cat "$settings")"
  # Made the one Orca starts with, and taken out again.
  Run add --start-up
  [ "$status" = 0 ] || Fail "add --start-up failed: $err"
  grep -qF 'remove' <<<"$out" || Fail "add --start-up does not say how to go back: $out"
  Check "" "$expectProfile"'
read = orca_reads()
if read is not None:
    assert read["activeProfile"] == ["Guess by Ear", "guess-by-ear"], read["activeProfile"]
    assert read["enableSpace"] is False
'
  Run remove
  [ "$status" = 0 ] && [ ! -e "$settings" ] || Fail "remove after add --start-up: $err"
  ;;
other-profiles)
  # A player's own: voice and rate, a pronunciation, another profile, and a starting profile.
  cat >"$settings" <<'EOF'
{
    "general": {"enableSpeech": true, "startingProfile": ["Mine", "mine"],
                "enableSpace": false,
                "voices": {"default": {"established": false}, "uppercase": {"average-pitch": 7.0},
                           "hyperlink": {"established": false}, "system": {"established": false}}},
    "profiles": {
        "default": {"profile": ["Default", "default"], "pronunciations": {}, "keybindings": {}},
        "mine": {"profile": ["Mine", "mine"], "enableKeyEcho": false,
                 "pronunciations": {"gbe": ["gbe", "guess by ear"]}, "keybindings": {},
                 "verbalizePunctuationStyle": 0,
                 "voices": {"default": {"family": {"name": "en-gb", "lang": "en"}, "rate": 95}}},
        "spanish": {"profile": ["Spanish", "spanish"], "speechServerInfo": ["es", "es"]}
    },
    "pronunciations": {},
    "keybindings": {"someHandler": [["a", 256, 0, 1]]}
}
EOF
  chmod 600 "$settings"
  cp "$settings" "$work/before"
  for start in "" --start-up; do
    # shellcheck disable=SC2086 # no word, or one
    Run add $start
    [ "$status" = 0 ] || Fail "add $start failed: $err"
    cmp -s "$work/before" "$backup" || Fail "the backup is not the file as it was"
    [ "$(stat -c %a "$settings")" = 600 ] || Fail "the file's mode changed"
    [ -z "$(find "${settings%/*}" -name '.guess-by-ear-*')" ] || Fail "a temporary file was left"
    Check "$work/before" "$expectProfile"'
ours = prefs["profiles"]["guess-by-ear"]
# The player s starting profile carries over: their voice, pronunciations, key echo; their
# faster rate is kept.
assert ours["voices"]["default"]["family"] == {"name": "en-gb", "lang": "en"}
assert ours["voices"]["default"]["rate"] == 95
assert ours["pronunciations"] == {"gbe": ["gbe", "guess by ear"]}
assert ours["enableKeyEcho"] is False
# The other profiles gain only what Orca had for them at its start; nothing else changes.
for name, old in before["profiles"].items():
    new = dict(prefs["profiles"][name])
    new.pop("keybindings", None)
    for key in held + ("voices",):
        if key not in old:
            new.pop(key)
    old = dict(old)
    old.pop("keybindings", None)
    assert new == old, name
assert prefs["profiles"]["default"]["enableSpace"] is False
assert prefs["keybindings"]["someHandler"] == before["keybindings"]["someHandler"]
read = orca_reads()
if read is not None:
    assert read["activeProfile"] == (["Mine", "mine"] if "'"$start"'" == "" else
                                     ["Guess by Ear", "guess-by-ear"])
'
    Run remove
    [ "$status" = 0 ] || Fail "remove failed: $err"
    cmp -s "$work/before" "$settings" || Fail "remove after add $start did not give back the file"
    cmp -s "$work/before" "$backup" || Fail "the kept copy is not the player's own after remove"
  done
  # Settings the player changed while the profile was in: kept, and only the profile goes.
  Run add
  sed -i 's/"enableSpeech": true/"enableSpeech": false/' "$settings"
  Run remove
  [ "$status" = 0 ] || Fail "remove after a change failed: $err"
  sed 's/"enableSpeech": true/"enableSpeech": false/' "$work/before" >"$work/changed"
  Check "$work/changed" '
assert prefs == before, json.dumps(prefs, indent=1)
'
  ;;
twice)
  Run add
  cp "$settings" "$work/once"
  Run add
  [ "$status" = 0 ] || Fail "the second add failed: $err"
  cmp -s "$work/once" "$settings" || Fail "the second add changed the file"
  [ ! -e "$backup" ] || Fail "the second add made a backup of an unchanged file"
  Run remove
  [ "$status" = 0 ] || Fail "remove failed: $err"
  [ ! -e "$settings" ] || Fail "remove left settings where there were none"
  Run remove
  [ "$status" = 0 ] || Fail "a second remove failed: $err"
  grep -qF 'no profile Guess by Ear' <<<"$out" || Fail "the second remove said: $out"
  [ ! -e "$settings" ] || Fail "the second remove wrote settings"
  ;;
damaged)
  while IFS= read -r content; do
    printf '%s' "$content" >"$settings"
    cp "$settings" "$work/before"
    rm -f "$backup"
    for action in add remove; do
      Run "$action"
      [ "$status" = 1 ] || Fail "$action on <$content>: status $status, not 1"
      [ -n "$err" ] && [ -z "$out" ] || Fail "$action on <$content> said: $out / $err"
      grep -qF "$settings" <<<"$err" || Fail "the refusal does not name the file: $err"
      cmp -s "$work/before" "$settings" || Fail "$action on <$content> changed the file"
      [ ! -e "$backup" ] || Fail "$action on <$content> left a backup"
    done
  done <<'EOF'
{"general": {}, "profiles": {
[1, 2, 3]
{"general": {}, "profiles": []}
{"general": {}, "profiles": {"default": 7}}
{"general": {}, "profiles": {"default": {"keybindings": []}}}
{"general": {"voices": {"default": 5}}, "profiles": {}}
{"general": {}, "profiles": {"default": {"voices": []}}}

EOF
  ;;
hostile)
  # Each row: a name, and the shell code that puts it in the settings file's place.
  while IFS='|' read -r name make; do
    rm -rf "$settings" "$backup" "$work/elsewhere"
    eval "$make"
    # The folder's listing with each entry's kind, mode and size, compared whole afterwards.
    # shellcheck disable=SC2012
    before=$(ls -l --time-style=+ "${settings%/*}" | sed 1d)
    sum=$( { [ -f "$settings" ] && sha1sum <"$settings"; } || true)
    for action in add remove; do
      Run "$action"
      [ "$status" = 1 ] || Fail "$action on $name: status $status, not 1 ($err)"
      [ -z "$out" ] && [ "$(wc -l <"$work/err")" = 1 ] || Fail "$action on $name said: $out / $err"
      grep -qF "$settings" <<<"$err" || Fail "the refusal of $name does not name the file: $err"
      ! grep -q Traceback <<<"$err" || Fail "$action on $name: $err"
      # shellcheck disable=SC2012
      [ "$(ls -l --time-style=+ "${settings%/*}" | sed 1d)" = "$before" ] ||
        Fail "$action on $name changed the folder"
      [ "$( { [ -f "$settings" ] && sha1sum <"$settings"; } || true)" = "$sum" ] ||
        Fail "$action changed $name"
    done
  done <<'EOF'
a FIFO|mkfifo "$settings"
a link to /dev/zero|ln -s /dev/zero "$settings"
a link to /dev/null|ln -s /dev/null "$settings"
a folder|mkdir "$settings"
a link to itself|ln -s user-settings.conf "$settings"
Latin-1 text|printf '{"general": {"name": "caf\xe9"}, "profiles": {}}' >"$settings"
5,000 lists deep|python3 -c 'print("[" * 5000 + "]" * 5000)' >"$settings"
5,000 objects deep|python3 -c 'print("{\"a\": " * 5000 + "{}" + "}" * 5000)' >"$settings"
200 objects deep|python3 -c 'print("{\"general\": " + "{\"a\": " * 200 + "{}" + "}" * 201)' >"$settings"
8 MB of settings|python3 -c 'print("{\"general\": {\"a\": \"" + "x" * 8000000 + "\"}}")' >"$settings"
EOF
  ;;
symlink)
  # The player keeps their settings in a folder of dotfiles, linked from Orca's folder.
  mkdir "$work/dotfiles"
  printf '{"general": {"enableSpeech": true}, "profiles": {"default": {"profile": ["Default", "default"]}}}' \
    >"$work/dotfiles/orca.json"
  cp "$work/dotfiles/orca.json" "$work/before"
  ln -s ../../../../dotfiles/orca.json "$settings"
  Run add
  [ "$status" = 0 ] || Fail "add failed: $err"
  [ "$(readlink "$settings")" = ../../../../dotfiles/orca.json ] || Fail "the link was replaced"
  grep -qF guess-by-ear "$work/dotfiles/orca.json" || Fail "the link's target has no profile"
  cmp -s "$work/before" "$backup" || Fail "the backup is not the file as it was"
  [ -z "$(find "$work" -name '.guess-by-ear-*')" ] || Fail "a temporary file was left"
  Run remove
  [ "$status" = 0 ] || Fail "remove failed: $err"
  [ -L "$settings" ] || Fail "remove replaced the link"
  cmp -s "$work/before" "$work/dotfiles/orca.json" || Fail "remove did not give back the file"
  ;;
no-output)
  # Each row: the command, where its output goes, and whether the settings hold the profile
  # after it.
  while read -r action output profiled; do
    status=0
    if [ "$output" = full ]; then
      timeout 10 "$command" "$action" >/dev/full 2>"$work/err" || status=$?
    else
      timeout 10 "$command" "$action" >&- 2>"$work/err" || status=$?
    fi
    err=$(cat "$work/err")
    ! grep -q Traceback <<<"$err" || Fail "$action to a $output output: $err"
    [ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] ||
      Fail "$action to a $output output: status $status, said: $err"
    if [ "$profiled" = yes ]; then
      grep -qF guess-by-ear "$settings" || Fail "$action to a $output output: no profile"
    else
      [ ! -e "$settings" ] || Fail "$action to a $output output left settings"
    fi
  done <<'EOF'
add full yes
remove closed no
add closed yes
remove full no
EOF
  ;;
orphaned)
  # The player removes the profile in Orca's preferences, which keeps the rest of the file:
  # remove still takes out the F12 binding and the keys add gave the other profiles. Each row:
  # the settings add found (none, or a player's own with other profiles).
  for found in none own; do
    rm -f "$settings" "$backup"
    if [ "$found" = own ]; then
      mkdir -p "${settings%/*}"
      printf '%s\n' '{"general": {"enableSpeech": true}, "profiles": {' \
        '"default": {"profile": ["Default", "default"], "keybindings": {}},' \
        '"mine": {"profile": ["Mine", "mine"], "keybindings": {}}}, "keybindings": {}}' >"$settings"
      cp "$settings" "$work/before"
    fi
    Run add
    [ "$status" = 0 ] || Fail "add into $found settings failed: $err"
    python3 - "$settings" <<'PY'
import json, sys
prefs = json.load(open(sys.argv[1]))
del prefs["profiles"]["guess-by-ear"]
json.dump(prefs, open(sys.argv[1], "w"), indent=4)
PY
    Run remove
    [ "$status" = 0 ] || Fail "remove after the profile went ($found settings): $err"
    if [ "$found" = own ]; then
      Check "$work/before" 'assert prefs == before, json.dumps(prefs, indent=1)'
    else
      [ ! -e "$settings" ] || Fail "remove left add's work: $(cat "$settings")"
    fi
    Run remove
    grep -qF 'no profile Guess by Ear' <<<"$out" || Fail "a second remove said: $out"
  done
  ;;
read-only)
  # Each row: the file's mode; the super-user may write it, so the owner's bit is what counts.
  for fileMode in 444 400; do
    for action in add remove; do
      printf '{"general": {}, "profiles": {"default": {"profile": ["Default", "default"]}}}' \
        >"$settings"
      [ "$action" = add ] || { chmod 644 "$settings"; Run add; }
      chmod "$fileMode" "$settings"
      cp "$settings" "$work/before"
      rm -f "$backup"
      Run "$action"
      [ "$status" = 1 ] && [ -z "$out" ] && [ "$(wc -l <"$work/err")" = 1 ] ||
        Fail "$action on a $fileMode file: status $status, said: $out / $err"
      grep -qF "$settings, are read-only" <<<"$err" || Fail "$action on a $fileMode file: $err"
      cmp -s "$work/before" "$settings" || Fail "$action replaced a $fileMode file"
      [ "$(stat -c %a "$settings")" = "$fileMode" ] || Fail "$action changed the file's mode"
      [ ! -e "$backup" ] || Fail "$action on a $fileMode file left a backup"
      rm -f "$settings"
    done
  done
  ;;
modes)
  # Each row: the umask, the mode of Orca's folder (new: none yet), the new file's mode.
  while read -r mask folderMode fileMode; do
    rm -rf "$HOME/.local"
    if [ "$folderMode" != new ]; then
      mkdir -p "${settings%/*}"
      chmod "$folderMode" "${settings%/*}"
    fi
    (umask "$mask" && Run add && [ "$status" = 0 ]) || Fail "add under umask $mask failed"
    [ "$(stat -c %a "$settings")" = "$fileMode" ] ||
      Fail "umask $mask, folder $folderMode: the file is $(stat -c %a "$settings")"
  done <<'ROWS'
077 new 600
022 new 644
022 700 600
022 750 640
077 755 600
ROWS
  ;;
full-disk)
  # The settings file may not grow past its size (RLIMIT_FSIZE: a write beyond fails with
  # EFBIG, as on a full disk), so the copy is written and the settings are not. Each row: the
  # settings add finds (none in a folder it must make, or a player's own).
  for found in none own; do
    rm -rf "$HOME/.local"
    if [ "$found" = own ]; then
      mkdir -p "${settings%/*}"
      printf '{"general": {}, "profiles": {"default": {"profile": ["Default", "default"]}}}' \
        >"$settings"
      cp "$settings" "$work/before"
    fi
    (ulimit -f 1 && Run add && printf '%s\n%s\n' "$status" "$err" >"$work/result")
    status=$(head -n 1 "$work/result")
    [ "$status" = 1 ] && [ "$(wc -l <"$work/result")" = 2 ] ||
      Fail "a failed write into $found settings: status $status, $(cat "$work/result")"
    grep -qF 'Nothing was changed' "$work/result" || Fail "the failure said $(cat "$work/result")"
    [ ! -e "$backup" ] || Fail "a failed write left a backup"
    [ -z "$(find "$HOME" -name '.guess-by-ear-*')" ] || Fail "a temporary file was left"
    if [ "$found" = own ]; then
      cmp -s "$work/before" "$settings" || Fail "a failed write changed the settings"
    else
      [ ! -e "$HOME/.local" ] || Fail "a failed write left folders: $(find "$HOME")"
    fi
  done
  ;;
no-orca)
  rm "$work/bin/orca"
  rm -rf "$HOME/.local"
  Run add
  [ "$status" = 0 ] || Fail "add without Orca failed: $err"
  grep -qF 'Orca is not installed' <<<"$out" && grep -qF "$settings" <<<"$out" &&
    grep -qF 'once installed' <<<"$out" || Fail "add without Orca said: $out"
  grep -qF guess-by-ear "$settings" || Fail "add without Orca wrote no profile"
  Run remove
  [ "$status" = 0 ] || Fail "remove without Orca failed: $err"
  [ ! -e "$HOME/.local" ] || Fail "remove left the folders add made: $(find "$HOME")"
  ;;
gsettings)
  # Orca 50 and later. What the command's writes left in the database, as text.
  Dump() { dconf dump / >"$work/$1"; }
  Same() { cmp -s "$work/$1" "$work/$2" || Fail "$3: $(diff "$work/$1" "$work/$2")"; }
  # The player's own settings, some of Orca's among them, and another program's.
  dconf write /org/gnome/desktop/interface/clock-format "'24h'"
  dconf write /org/gnome/orca/default/speech/enable true
  dconf write /org/gnome/orca/default/keybindings/entries \
    "{'someHandler': [['a', '256', '0', '1']]}"
  Dump player
  Run add
  [ "$status" = 0 ] && [ -z "$err" ] || Fail "add failed: $status, $err"
  for words in 'orca --replace &' 'F12' 'Profile set to Guess by Ear'; do
    grep -qF "$words" <<<"$out" || Fail "no \"$words\" in how to play with it: $out"
  done
  [ ! -e "$settings" ] || Fail "add wrote a JSON file Orca 50 does not read"
  Dump added
  cat >"$work/expected" <<'DUMP'
[org/gnome/desktop/interface]
clock-format='24h'

[org/gnome/orca/default/keybindings]
entries={'someHandler': [['a', '256', '0', '1']], 'cycleSettingsProfileHandler': [['F12', '365', '0', '1']]}

[org/gnome/orca/default/metadata]
display-name='Default'
internal-name='default'

[org/gnome/orca/default/speech]
enable=true

[org/gnome/orca/guess-by-ear/metadata]
display-name='Guess by Ear'
internal-name='guess-by-ear'

[org/gnome/orca/guess-by-ear/speech]
punctuation-level='none'

[org/gnome/orca/guess-by-ear/typing-echo]
action-keys=false
space=false

[org/gnome/orca/guess-by-ear/voice-sets/primary/default]
rate=80

[org/gnome/orca/guess-by-ear/voices/default]
rate=80
DUMP
  Same expected added "add wrote"
  Run add
  Dump again
  Same added again "a second add changed"
  Run remove
  [ "$status" = 0 ] && grep -qF 'out of your Orca settings' <<<"$out" || Fail "remove: $out $err"
  Dump removed
  Same player removed "remove left"
  [ ! -e "$HOME/.local" ] || Fail "remove left folders: $(find "$HOME")"
  Run remove
  grep -qF 'no profile Guess by Ear' <<<"$out" || Fail "a second remove said: $out"

  # The profile removed in Orca's preferences (its folder reset, as Orca does): remove still
  # takes F12 and Default's names out.
  Run add
  dconf reset -f /org/gnome/orca/guess-by-ear/
  Run remove
  [ "$status" = 0 ] || Fail "remove after the profile went: $err"
  Dump removed
  Same player removed "remove after the profile went left"

  # A player with their own rate, names for Default, and a key of their own for cycling: kept,
  # and remove keeps them.
  dconf write /org/gnome/orca/default/voice-sets/primary/default/rate 95
  dconf write /org/gnome/orca/default/metadata/display-name "'Default'"
  dconf write /org/gnome/orca/default/metadata/internal-name "'default'"
  dconf write /org/gnome/orca/default/keybindings/entries \
    "{'cycleSettingsProfileHandler': [['F11', '365', '0', '1']]}"
  Dump player
  Run add
  [ "$(dconf read /org/gnome/orca/guess-by-ear/voice-sets/primary/default/rate)" = 95 ] ||
    Fail "the player's faster rate was not kept"
  [ "$(dconf read /org/gnome/orca/default/keybindings/entries)" = \
    "{'cycleSettingsProfileHandler': [['F11', '365', '0', '1']]}" ] || Fail "the player's key went"
  grep -qF 'your key for it' <<<"$out" || Fail "add did not point at the player's key: $out"
  Run remove
  Dump removed
  Same player removed "remove with the player's own settings left"

  # Each row: what is missing, what add says in one line, and its status.
  dconf reset -f /
  rm "$work/bin/dconf"
  Run add --start-up
  [ "$status" = 0 ] && [ "$(wc -l <"$work/out")" = 1 ] && grep -qF dconf-cli <<<"$out" &&
    grep -qF 'orca --replace -p guess-by-ear' <<<"$out" || Fail "add without dconf said: $out"
  ln -s "$dconf" "$work/bin/dconf"
  Run add --start-up
  [ "$status" = 0 ] && grep -qF 'orca --replace -p guess-by-ear &' <<<"$out" ||
    Fail "add --start-up said: $out"
  Run remove
  [ -z "$(dconf dump /)" ] || Fail "remove after add --start-up left $(dconf dump /)"
  # Sessions whose writes could never reach Orca: refused in one line, nothing written. Each
  # row: what is missing, and the environment that leaves it out.
  dconf reset -f /
  while read -r missing variables; do
    # shellcheck disable=SC2086 # the row's words are variables to set
    env -u DISPLAY $variables bash -c 'timeout 10 env PATH="$1" "$2" add >"$3/out" 2>"$3/err"' \
      - "$work/bin" "$command" "$work" && status=0 || status=$?
    [ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] &&
      grep -qF 'Nothing was changed' "$work/err" ||
      Fail "add with no $missing: $status, $(cat "$work/out" "$work/err")"
    [ -z "$(dconf dump /)" ] && [ ! -e "$HOME/.local" ] || Fail "add with no $missing wrote"
  done <<'ROWS'
store GSETTINGS_BACKEND=memory
bus DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
ROWS

  # What is no record of add's in the record's place: refused at once, left as it is. Each
  # row: a name, and the shell code that puts it there.
  record=${settings%/*}/guess-by-ear-gsettings.json
  mkdir -p "${settings%/*}"
  while IFS='|' read -r name make; do
    eval "$make"
    for action in add remove; do
      Run "$action"
      [ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -qF "$record" "$work/err" ||
        Fail "$action with $name for a record: $status, $out $err"
      [ -z "$(dconf dump /)" ] || Fail "$action with $name for a record wrote"
    done
    [ -L "$record" ] || [ -p "$record" ] || [ -d "$record" ] || Fail "$name was replaced"
    rm -rf "$record"
  done <<'ROWS'
a FIFO|mkfifo "$record"
a link to /dev/zero|ln -s /dev/zero "$record"
a folder|mkdir "$record"
ROWS

  # Added under Orca 48, then Orca 51 installed: remove takes the JSON profile out too.
  mkdir -p "${settings%/*}"
  printf '{"general": {}, "profiles": {"default": {"profile": ["Default", "default"]}}}' \
    >"$settings"
  cp "$settings" "$work/before"
  (export XDG_DATA_DIRS=$work/no-schemas; unset GSETTINGS_SCHEMA_DIR; Run add)
  grep -qF guess-by-ear "$settings" || Fail "no JSON profile to begin with"
  Run remove
  cmp -s "$work/before" "$settings" || Fail "remove left the JSON profile: $(cat "$settings")"
  ;;
usage)
  for args in "" "install" "add remove" "remove --start-up"; do
    # shellcheck disable=SC2086 # each row is the words a player typed
    Run $args
    [ "$status" = 2 ] || Fail "<$args>: status $status, not 2"
    grep -qF 'add [--start-up] | remove' <<<"$err" || Fail "<$args>: no usage: $err"
  done
  [ ! -e "$settings" ] || Fail "a wrong command wrote settings"
  ;;
*)
  Fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
