#!/usr/bin/env bash
# Plays every screen reader's session many times, each as its test plays it once (fenrir's in
# tests/screen_reader_e2e_test.cpp, Orca's in tests/orca_e2e_test.cpp), and prints for each
# test how many of its sessions were imperfect and what was heard instead: Markdown table rows.
# A session is imperfect where its test fails; the goal is none.
#
#   bench/screen_reader_sessions.sh BUILD [SESSIONS] [FILTER] [JOBS]
#
# BUILD is a build folder with the tests built; SESSIONS 50 unless given; FILTER a GoogleTest
# filter over both programs' tests (all unless given); JOBS how many tests play at once (1:
# the sessions time keys against speech, and a busy machine is another machine).
set -euo pipefail
build=${1:?usage: $0 BUILD [SESSIONS] [FILTER] [JOBS]}
sessions=${2:-50} filter=${3:-*} jobs=${4:-1}
out=$(mktemp -d "${TMPDIR:-/tmp}/gbe-sessions.XXXXXX")
trap 'rm -rf "$out"' EXIT

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
echo "Debian $(cat /etc/debian_version), fenrir $(version fenrir), Orca $(version orca)," \
  "speech-dispatcher $(version speech-dispatcher), VTE $(version libvte-2.91-0); $sessions sessions each"
echo "| Test | imperfect | heard instead (first lines of each failure) |"
echo "|---|---|---|"

# One test's sessions, one after the other; its row goes to a file of its own.
PlayTest() {
  local program=$1 test=$2 file
  file=$out/$(tr -c 'A-Za-z0-9' _ <<<"$test")
  "$build/tests/$program" --gtest_filter="$test" --gtest_repeat="$sessions" >"$file.log" 2>&1 || true
  local failed skipped heard
  failed=$(grep -c "^\[  FAILED  \] $test (" "$file.log" || true)
  skipped=$(grep -c "^\[  SKIPPED \] $test (" "$file.log" || true)
  # What each failure said first: the check's own words and what was heard.
  heard=$(awk '/: Failure$/ { n = 4; next } n > 0 { n--; printf "%s / ", substr($0, 1, 160) }' \
    "$file.log" | sed 's/|/¦/g' | cut -c 1-1500)
  if [ "$skipped" -gt 0 ]; then
    echo "| $test | skipped: $(grep -m 1 -B 1 "^\[  SKIPPED \]" "$file.log" | head -n 1) | |" >"$file.row"
  else
    echo "| $test | $failed of $sessions | ${heard:-} |" >"$file.row"
  fi
}

tests=()
for program in screen_reader_tests orca_tests; do
  while read -r test; do
    tests+=("$program $test")
  done < <("$build/tests/$program" --gtest_list_tests --gtest_filter="$filter" | awk '
    /^[^ ].*\.$/ { suite = $1; next }
    /^  / { print suite $1 }' | grep -v '^FenrirDialect')
done
running=0
for entry in "${tests[@]}"; do
  read -r program test <<<"$entry"
  PlayTest "$program" "$test" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
cat "$out"/*.row
