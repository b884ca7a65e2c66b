# shellcheck shell=bash disable=SC2034
# (sourced: its callers set some of these values and read others)
# What the scripts around the game share: failing with the log named, steps whose output goes
# to that log, the sanitizers' options, and a process's fields. test.sh, play.sh, bench/run.sh,
# tools/install-deps.sh, tools/fuzz.sh, tools/test-in-chroot.sh, tools/autopkgtest.sh and
# tests/voice_test.sh source it, each from its own folder (tools/lib.sh), so that a copy of a
# script with this file beside it runs as it does here.
# A screen reader reads every line printed, so what apt and the builds print goes to a log,
# named only when a step fails; each of these helpers prints its message in one line.
#
# Whoever sources it may set, after:
#   log       the file quiet steps append to (TempLog makes one that goes when all went well)
#   logNamed  the words between a failure's message and the log's name
#   logTail   how many of the log's last lines a failure prints where nobody reads the terminal
#             (CI, a chroot's run), since the log itself may be gone by the time anyone looks;
#             0 for none
# Needs bash, mktemp, tail and rm.

log="" logNamed="Everything it printed is in" logTail=100 logKept=false

# Any finding aborts the program that made it, so that the test or fuzzer that ran it fails;
# the programs it starts inherit the same options. As NAME=VALUE words, for env and export.
sanitizerOptions=(ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1)

# ProcessField N PID: field N of PID's /proc stat line (3 its state, 5 its process group), read
# past the command name, which may hold spaces and parentheses; fails when PID is gone.
ProcessField() {
  local stat
  read -r stat 2>/dev/null <"/proc/$2/stat" || return 1
  stat=${stat##*) }
  read -r -a stat <<<"$stat"
  echo "${stat[$1 - 3]}"
}

# Die MESSAGE [STATUS]: MESSAGE on standard error, and the script ends with STATUS (1).
Die() {
  echo "$1" >&2
  exit "${2:-1}"
}

# TempLog NAME: a log of its own in TMPDIR, guess-by-ear-NAME.XXXXXX, removed when the script
# ends unless a failure named it. Sets the exit trap.
TempLog() {
  log=$(mktemp "${TMPDIR:-/tmp}/guess-by-ear-$1.XXXXXX")
  trap DropLog EXIT
}
# Removes TempLog's log, unless a failure named it.
DropLog() {
  $logKept || rm -f -- "${log:?}"
}

# NameLog MESSAGE: MESSAGE and the log's name, in one line; then, off a terminal, the log's end.
# The log is kept from here on.
NameLog() {
  logKept=true
  echo "$1 $logNamed $log" >&2
  if [ "$logTail" -gt 0 ] && [ ! -t 2 ]; then tail -n "$logTail" -- "$log" >&2; fi
}

# Fail MESSAGE: says what failed, and where its output is if there is any, and ends the script.
Fail() {
  if [ -n "$log" ] && [ -s "$log" ]; then NameLog "$1"; else echo "$1" >&2; fi
  exit 1
}

# FailShowingLog MESSAGE: for a log that goes with the folder it lies in: MESSAGE, then the
# log's last logTail lines wherever they are read, since its name would soon name nothing.
FailShowingLog() {
  {
    echo "$1; the last lines of its log:"
    tail -n "$logTail" -- "$log"
  } >&2
  exit 1
}

# Quietly WHAT COMMAND...: COMMAND with its output appended to the log; if it fails, so does
# the script, with "WHAT failed."
Quietly() {
  local what=$1
  shift
  "$@" >>"$log" 2>&1 || Fail "$what failed."
}
