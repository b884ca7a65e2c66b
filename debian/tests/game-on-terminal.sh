# shellcheck shell=bash disable=SC2154 # $work is each test's own
# The installed game on a pseudo-terminal of its own, as a player starts it: by its command,
# from a folder that holds none of its files, on ALSA's `null` device. Sourced by the tests
# here; each keeps its own work folder in $work.

# What the game prints up to its first count line, as the terminal shows it.
firstScreen=$'Please press the keys i and k to navigate among the numbers.\r\n'
firstScreen+=$'You have 5 tries to guess the number.\r\n'
firstScreen+=$'Tries: 0\r\n'

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts the guess-by-ear command in a pseudo-terminal (script's), with a home of its own and
# no sound but the null device, and waits for its first screen. It speaks English whatever the
# tester's locale, which the cases compare. Any arguments are NAME=VALUE settings for it. Keys
# go to it with Type; End waits for its end.
Start() {
  keys=$work/keys out=$work/out
  rm -f "$keys" "$out"
  mkfifo "$keys"
  mkdir -p "$work/home" "$work/elsewhere"
  (cd "$work/elsewhere" && exec env -u XDG_DATA_HOME -u PULSE_SERVER -u LANGUAGE LC_ALL=C.UTF-8 \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/home" AUDIODEV=null \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/games "$@" \
    timeout 60 script -qec guess-by-ear /dev/null <"$keys" >"$out" 2>&1) &
  player=$!
  # Held open until the game has ended, so that it never sees the end of its input.
  exec 3>"$keys"
  Await "$firstScreen"
}

# What the game has printed so far, byte for byte.
Shown() {
  cat "$out"
}

# Waits until what the game has printed starts with $1 and holds more than that when $2 is
# given; at most 20 s.
Await() {
  local want=$1 more=${2:-} waited=0 shown
  while :; do
    shown=$(Shown; echo .)
    shown=${shown%.}
    if [[ $shown == "$want"* ]] && { [ -z "$more" ] || ((${#shown} > ${#want})); }; then
      return 0
    fi
    kill -0 "$player" 2>/dev/null || Fail "the game ended early; it printed: $(Shown | cat -v)"
    ((waited++ < 200)) || Fail "waited 20 s for: $(cat -v <<<"$want"); the game printed: $(Shown | cat -v)"
    sleep 0.1
  done
}

Type() {
  printf %s "$1" >&3
}

# Waits for the game's end and checks that it ended with status 0, having printed exactly $1.
End() {
  local expected=$1 status=0
  wait "$player" || status=$?
  player=""
  exec 3>&-
  [ "$status" -eq 0 ] || Fail "the game ended with status $status; it printed: $(Shown | cat -v)"
  cmp -s "$out" <(printf %s "$expected") ||
    Fail "the game printed: $(Shown | cat -v)
instead of: $(printf %s "$expected" | cat -v)"
}

# The folder the running game plays in.
GameFolder() {
  local pid
  for pid in /proc/[0-9]*; do
    if [ "$(readlink "$pid/exe" 2>/dev/null)" = /usr/libexec/guess-by-ear/guess-by-ear ] &&
      [ "$(readlink "$pid/cwd" 2>/dev/null)" != "" ] &&
      [ "$(stat -c %u "$pid")" = "$(id -u)" ]; then
      readlink "$pid/cwd"
      return
    fi
  done
  Fail "no process runs /usr/libexec/guess-by-ear/guess-by-ear"
}
