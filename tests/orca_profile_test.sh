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
#
# Where Orca is installed, its own settings backend reads the result back, as Orca does at its
# start and when it switches profiles.
set -euo pipefail

mode=${1:?mode}
command=${2:?guess-by-ear-orca-profile}
here=$(cd "${0%/*}" && pwd)
profile=$here/../packaging/orca/guess-by-ear.conf

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
unset XDG_DATA_HOME
settings=$HOME/.local/share/orca/user-settings.conf
backup=$settings.before-guess-by-ear
mkdir -p "${settings%/*}"

# Run ARGS...: the command's exit status, output and errors into $status, $out, $err; never
# longer than 10 s.
Run() {
  status=0
  timeout 10 "$command" "$@" >"$work/out" 2>"$work/err" || status=$?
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
        if sys.argv[4] == "yes":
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
    if sys.argv[4] == "yes":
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
