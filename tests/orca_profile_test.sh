#!/usr/bin/env bash
# guess-by-ear-orca-profile as a player runs it, against Orca settings files of every kind, each
# in a home of its own:
#
#   orca_profile_test.sh new-settings COMMAND    no settings file yet
#   orca_profile_test.sh other-profiles COMMAND  a player's own settings, with other profiles
#   orca_profile_test.sh twice COMMAND           added twice, then taken out twice
#   orca_profile_test.sh damaged COMMAND         files that are not Orca's settings: refused
#   orca_profile_test.sh usage COMMAND           no command, or an unknown one
#
# Where Orca is installed, its own settings backend reads the result back, as Orca does at
# `orca -p guess-by-ear` and at a start without -p.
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

# Run ARGS...: the command's exit status, output and errors into $status, $out, $err.
Run() {
  status=0
  "$command" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# Check PYTHON-CODE: runs the code with `prefs` (the settings now), `before` (the file given
# as $1, or None), `shipped` (the game's profile settings) and `orca_reads(profile)` (Orca's
# own merged settings, or None where Orca is not installed).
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
def orca_reads(name=None):
    try:
        from orca.backends import json_backend
    except ImportError:
        if sys.argv[4] == "yes":
            raise
        return None
    return json_backend.Backend(os.path.dirname(sys.argv[1])).getGeneral(name)
def without_ours(p):
    p = json.loads(json.dumps(p))
    p["profiles"].pop("guess-by-ear", None)
    return p
$code
EOF
}

# The profile as it should be for any player: the game's settings, the whole set of voices.
expectProfile='
ours = prefs["profiles"]["guess-by-ear"]
assert ours["profile"] == ["Guess by Ear", "guess-by-ear"], ours
for key in ("enableSpace", "enableActionKeys", "verbalizePunctuationStyle"):
    assert ours[key] == shipped[key], key
assert set(ours["voices"]) == {"default", "uppercase", "hyperlink", "system"}, ours["voices"]
assert ours["voices"]["uppercase"]["average-pitch"] == 7.0
read = orca_reads("guess-by-ear")
if read is not None:
    assert read["enableSpace"] is False and read["enableActionKeys"] is False
    assert read["verbalizePunctuationStyle"] == 3
    assert read["activeProfile"] == ["Guess by Ear", "guess-by-ear"]
'

case $mode in
new-settings)
  Run add
  [ "$status" = 0 ] || Fail "add failed: $err"
  [ -z "$err" ] || Fail "add said on stderr: $err"
  # How to play with it: -p where Orca starts with it, else Orca's preferences.
  howTo='orca --replace -p guess-by-ear'
  manager=/usr/lib/python3/dist-packages/orca/settings_manager.py
  if [ -f "$manager" ] && ! grep -qF 'def setProfile(' "$manager"; then
    howTo="load it in Orca's preferences"
  fi
  grep -qF "$howTo" <<<"$out" || Fail "no word of how to play with it: $out"
  [ ! -e "$backup" ] || Fail "a backup of a file that was not there"
  Check "" "$expectProfile"'
assert prefs["profiles"]["default"]["profile"] == ["Default", "default"]
assert set(prefs) == {"general", "profiles", "pronunciations", "keybindings"}, prefs.keys()
assert prefs["profiles"]["guess-by-ear"]["voices"]["default"]["rate"] == shipped["voices"]["default"]["rate"]
read = orca_reads()
if read is not None:
    assert read["activeProfile"] == ["Default", "default"], read["activeProfile"]
'
  ;;
other-profiles)
  # A player's own: voice and rate, a pronunciation, another profile, and a starting profile.
  cat >"$settings" <<'EOF'
{
    "general": {"enableSpeech": true, "startingProfile": ["Mine", "mine"],
                "voices": {"default": {"established": false}, "uppercase": {"average-pitch": 7.0},
                           "hyperlink": {"established": false}, "system": {"established": false}}},
    "profiles": {
        "default": {"profile": ["Default", "default"], "pronunciations": {}, "keybindings": {}},
        "mine": {"profile": ["Mine", "mine"], "enableKeyEcho": false,
                 "pronunciations": {"gbe": ["gbe", "guess by ear"]}, "keybindings": {},
                 "voices": {"default": {"family": {"name": "en-gb", "lang": "en"}, "rate": 95}}},
        "spanish": {"profile": ["Spanish", "spanish"], "speechServerInfo": ["es", "es"]}
    },
    "pronunciations": {},
    "keybindings": {"someHandler": [["a", 256, 0, 1]]}
}
EOF
  chmod 600 "$settings"
  cp "$settings" "$work/before"
  Run add
  [ "$status" = 0 ] || Fail "add failed: $err"
  cmp -s "$work/before" "$backup" || Fail "the backup is not the file as it was"
  [ "$(stat -c %a "$settings")" = 600 ] || Fail "the file's mode changed"
  [ -z "$(find "${settings%/*}" -name '.guess-by-ear-*')" ] || Fail "a temporary file was left"
  Check "$work/before" "$expectProfile"'
assert without_ours(prefs) == before, "something besides the profile changed"
ours = prefs["profiles"]["guess-by-ear"]
# The player s starting profile carries over: their voice, pronunciations, key echo; their
# faster rate is kept.
assert ours["voices"]["default"]["family"] == {"name": "en-gb", "lang": "en"}
assert ours["voices"]["default"]["rate"] == 95
assert ours["pronunciations"] == {"gbe": ["gbe", "guess by ear"]}
assert ours["enableKeyEcho"] is False
read = orca_reads()
if read is not None:
    assert read["activeProfile"] == ["Mine", "mine"] and read.get("enableSpace", True) is True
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
  cmp -s "$work/once" "$backup" || Fail "remove kept no backup of the file with the profile"
  Check "" '
assert "guess-by-ear" not in prefs["profiles"] and "default" in prefs["profiles"]
'
  cp "$settings" "$work/removed"
  Run remove
  [ "$status" = 0 ] || Fail "a second remove failed: $err"
  grep -qF 'no profile Guess by Ear' <<<"$out" || Fail "the second remove said: $out"
  cmp -s "$work/removed" "$settings" || Fail "the second remove changed the file"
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

EOF
  ;;
usage)
  for args in "" "install" "add remove"; do
    # shellcheck disable=SC2086 # each row is the words a player typed
    Run $args
    [ "$status" = 2 ] || Fail "<$args>: status $status, not 2"
    grep -qF 'add|remove' <<<"$err" || Fail "<$args>: no usage: $err"
  done
  [ ! -e "$settings" ] || Fail "a wrong command wrote settings"
  ;;
*)
  Fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
