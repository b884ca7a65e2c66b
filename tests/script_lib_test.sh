#!/usr/bin/env bash
# tools/lib.sh as the scripts around the game use it: a failure is one line that names the log
# only when there is something in it, followed by the log's end only where nobody reads the
# terminal; a named log stays, and one that all went well with goes; under the sanitizers'
# options, a finding aborts the program.
#
#   script_lib_test.sh SOURCE
set -euo pipefail

source=$(realpath "${1:?source folder}")

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
mkdir "$work/tmp"

# A script that sources the library as the others do and runs one case; it writes where its
# log is to $work/where, for the checks.
cat >"$work/case.sh" <<'CASE'
#!/usr/bin/env bash
set -euo pipefail
source "$1"
# A log in a folder of its own, as tools/autopkgtest.sh keeps, is no TempLog.
if [ "$3" != showing ]; then
  TempLog case
  echo "$log" >"$2"
fi
case $3 in
empty) Fail "Nothing written failed." ;;
full)
  Quietly "Counting" seq 150
  Quietly "Failing" sh -c 'seq 151 160; exit 3'
  ;;
untailed)
  logTail=0
  Quietly "Failing" sh -c 'seq 10; exit 3'
  ;;
showing)
  log=$TMPDIR/showing.log logTail=5
  echo "$log" >"$2"
  seq 20 >"$log"
  FailShowingLog "the step failed"
  ;;
fine) Quietly "Counting" seq 3 ;;
esac
CASE
chmod 755 "$work/case.sh"

# Runs case $1 with standard error at no terminal; its output in $work/out, its log in $log.
Run() {
  status=0
  TMPDIR=$work/tmp "$work/case.sh" "$source/tools/lib.sh" "$work/where" "$1" >"$work/out" 2>&1 ||
    status=$?
  log=$(cat "$work/where")
}

Run empty
[ "$status" -eq 1 ] || Fail "empty: exit status $status"
[ "$(cat "$work/out")" = "Nothing written failed." ] || Fail "empty: printed $(cat "$work/out")"
[ ! -e "$log" ] || Fail "empty: the empty log was left behind"

# Off a terminal, the line and then the log's last 100 lines, of both steps.
Run full
[ "$status" -eq 1 ] || Fail "full: exit status $status"
[ "$(cat "$work/out")" = "Failing failed. Everything it printed is in $log"$'\n'"$(seq 61 160)" ] ||
  Fail "full: printed $(cat "$work/out")"
[ "$(wc -l <"$log")" -eq 160 ] || Fail "full: the named log was not kept whole"
rm -f -- "${log:?}"

# At a terminal, the line alone: the log's end would be read out line by line.
TMPDIR=$work/tmp script -qec "'$work/case.sh' '$source/tools/lib.sh' '$work/where' full" /dev/null \
  </dev/null >"$work/out" 2>&1 || true
log=$(cat "$work/where")
[ "$(tr -d '\r' <"$work/out")" = "Failing failed. Everything it printed is in $log" ] ||
  Fail "at a terminal: printed $(cat "$work/out")"
rm -f -- "${log:?}"

Run untailed
[ "$(cat "$work/out")" = "Failing failed. Everything it printed is in $log" ] ||
  Fail "untailed: printed $(cat "$work/out")"
rm -f -- "${log:?}"

# A log that goes with its folder is shown, not named, at a terminal or not.
Run showing
[ "$status" -eq 1 ] || Fail "showing: exit status $status"
[ "$(cat "$work/out")" = "the step failed; the last lines of its log:"$'\n'"$(seq 16 20)" ] ||
  Fail "showing: printed $(cat "$work/out")"

Run fine
[ "$status" -eq 0 ] || Fail "fine: exit status $status"
[ ! -s "$work/out" ] || Fail "fine: printed $(cat "$work/out")"
[ ! -e "$log" ] || Fail "fine: the log was left behind"

# The sanitizers' options make a finding abort the program, a leak and undefined behaviour
# alike: by default a leak ends it with status 1, which a test may expect, and undefined
# behaviour is reported and the program goes on.
command -v clang >/dev/null || Fail "clang is missing: tools/install-deps.sh test installs it"
printf '%s\n' '#include <limits.h>' '#include <stdlib.h>' 'int main(int argc, char **argv) {' \
  '  (void)argv;' '  if (argc > 1) {' '    volatile int i = INT_MAX;' '    i = i + argc;' \
  '    return i == 0;' '  }' '  void *volatile p = malloc(16);' '  p = NULL;' '  return p != NULL;' \
  '}' >"$work/finding.c"
# One program per sanitizer, each run with its own option alone, since either's abort_on_error
# would abort the other's finding too.
for sanitizer in address undefined; do
  clang -O0 -fsanitize="$sanitizer" "$work/finding.c" -o "$work/finding-$sanitizer" 2>"$work/out" ||
    Fail "clang could not build the $sanitizer-sanitized program: $(cat "$work/out")"
done
mapfile -t options < <(bash -c 'source "$1" && printf "%s\n" "${sanitizerOptions[@]}"' sh \
  "$source/tools/lib.sh")
for what in leak overflow; do
  program=$work/finding-address arguments=() option=ASAN_OPTIONS
  [ "$what" = leak ] || program=$work/finding-undefined arguments=(overflow) option=UBSAN_OPTIONS
  own=()
  for o in "${options[@]}"; do [[ $o != "$option="* ]] || own+=("$o"); done
  [ ${#own[@]} -eq 1 ] || Fail "the sanitizers' options set $option ${#own[@]} times: ${options[*]}"
  status=0
  # Braced, so that the shell's own "Aborted" goes nowhere too.
  { env -u ASAN_OPTIONS -u UBSAN_OPTIONS "${own[@]}" "$program" "${arguments[@]}" \
    >/dev/null 2>&1; } 2>/dev/null || status=$?
  [ "$status" -eq 134 ] ||
    Fail "a $what under the sanitizers' options ended with status $status, not SIGABRT's"
done

# ProcessField reads past the command name, which may hold spaces and parentheses: a program
# named "a) b (c" gives its own state and process group, not words of its name.
cp "$(command -v sleep)" "$work/a) b (c"
"$work/a) b (c" 30 &
sleeper=$!
trap 'kill "$sleeper" 2>/dev/null || true; rm -rf -- "${work:?}"' EXIT
state=""
for ((i = 0; i < 200; i++)); do
  [ "$(cat "/proc/$sleeper/comm" 2>/dev/null)" != "a) b (c" ] ||
    state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$sleeper/status")
  [ "$state" != S ] || break
  sleep 0.05
done
[ "$state" = S ] || Fail "the program named \"a) b (c\" never slept"
fields=$(bash -c 'source "$1" && echo "$(ProcessField 3 "$2") $(ProcessField 5 "$2")"' sh \
  "$source/tools/lib.sh" "$sleeper")
[ "$fields" = "S $(ps -o pgid= -p $$ | tr -d ' ')" ] ||
  Fail "ProcessField read \"$fields\" for \"a) b (c\", sleeping in group $(ps -o pgid= -p $$ | tr -d ' ')"
kill "$sleeper"
wait "$sleeper" 2>/dev/null || true
bash -c 'source "$1" && ! ProcessField 3 "$2"' sh "$source/tools/lib.sh" "$sleeper" ||
  Fail "ProcessField read a process that has ended"

[ -z "$(find "$work/tmp" -mindepth 1 ! -name showing.log)" ] ||
  Fail "files left behind: $(ls "$work/tmp")"
echo "a failure names a log that holds something and shows its end off a terminal;" \
  "a sanitizer's finding aborts; a process's fields are read past its name"
