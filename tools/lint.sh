#!/usr/bin/env bash
# The habits a review would ask for, checked by their tools: every C++ file git tracks laid out
# as .clang-format says, every C++ source the build compiles (the tests and benchmarks too)
# clean under .clang-tidy, and every shell script clean under shellcheck (.shellcheckrc). It
# holds with the clang-format and clang-tidy of Debian 12 (14), 13 (19) and testing (21) alike.
# Prints each finding on a line of its own, then one line that sums up with the tools'
# versions; exits 1 on any finding, 2 when it cannot look.
#
#   tools/lint.sh [build folder]
#
# clang-tidy reads the compile commands of a build (build/ unless named), which is configured
# first when it has none. CLANG_FORMAT and CLANG_TIDY name other versions of the two tools.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
clangFormat=${CLANG_FORMAT:-clang-format}
clangTidy=${CLANG_TIDY:-clang-tidy}

Stop() {
  echo "lint: $*" >&2
  exit 2
}
for tool in "$clangFormat" "$clangTidy" shellcheck git; do
  command -v "$tool" >/dev/null || Stop "$tool is not installed (tools/install-deps.sh lint installs it)"
done
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || Stop "not in a git checkout: it checks what git tracks"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Layout: a file's first misplaced line stands for all of them, since one command mends them.
mapfile -t cxx < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.c' '*.hpp')
layout=0
if [ ${#cxx[@]} -gt 0 ]; then
  status=0
  "$clangFormat" --dry-run -Werror "${cxx[@]}" >"$work/format" 2>&1 || status=$?
  while IFS=: read -r file line _; do
    echo "$file:$line: not laid out as .clang-format says ($clangFormat -i $file mends it)"
    layout=$((layout + 1))
  done < <(grep -E '^[^ :]+:[0-9]+:[0-9]+: (error|warning): ' "$work/format" | sort -s -t: -k1,1 -u)
  # Failing with no such line: a file it could not read, a .clang-format it could not take.
  if [ "$status" -ne 0 ] && [ "$layout" -eq 0 ]; then
    echo "$clangFormat failed: $(head -n 1 "$work/format")"
    layout=1
  fi
fi

# clang-tidy, over the sources that the build compiles on this system.
if [ ! -f "$build/compile_commands.json" ]; then
  log=$work/configure.log
  cmake -S . -B "$build" >"$log" 2>&1 || {
    cp "$log" "$build/lint-configure.log" 2>/dev/null || true
    Stop "configuring $build failed; its output is in $build/lint-configure.log"
  }
fi
mapfile -t product < <(git ls-files -- '*.cpp' | while read -r f; do
  grep -qF "\"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"
done)
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
printf '%s\n' "${product[@]}" |
  xargs -P "$jobs" -I{} sh -c '"$1" -p "$2" --quiet "$3" >"$4/tidy.$$.out" 2>"$4/tidy.$$.err" || echo "$3" >>"$4/tidy-failed"' \
    sh "$clangTidy" "$build" {} "$work"
tidy=0
while IFS= read -r finding; do
  echo "${finding#"$PWD"/}"
  tidy=$((tidy + 1))
# A header is named by the way each source reached it (audio/formats/../../tests/...): once.
done < <(cat "$work"/tidy.*.out 2>/dev/null | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' |
  sed -E ':a; s#(^|/)[^/.][^/]*/\.\./#\1#; ta' | LC_ALL=C sort -u)
# A source it could not read at all says so on its error output, in a line of its own.
if [ -f "$work/tidy-failed" ] && [ "$tidy" -eq 0 ]; then
  while IFS= read -r file; do
    echo "$file: clang-tidy failed on it"
    tidy=$((tidy + 1))
  done <"$work/tidy-failed"
fi

# Every script: by its name, or by the shell its first line names.
mapfile -t scripts < <(git ls-files | while read -r f; do
  case $f in
  *.sh | *.bash) echo "$f" ;;
  *) [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*/(env )?(ba)?sh( |$)' && echo "$f" ;;
  esac
done)
shell=0
while IFS= read -r finding; do
  echo "$finding"
  shell=$((shell + 1))
done < <(shellcheck -x -f gcc "${scripts[@]}" 2>&1 || true)

total=$((layout + tidy + shell))
# Which release's tools said so: each finds what its version finds.
Version() { "$1" --version 2>/dev/null | grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -n 1 || true; }
tools="clang-format $(Version "$clangFormat"), clang-tidy $(Version "$clangTidy"), shellcheck $(Version shellcheck)"
if [ "$total" -eq 0 ]; then
  echo "lint: clean (${#cxx[@]} C++ files, ${#product[@]} sources under clang-tidy, ${#scripts[@]} scripts; $tools)"
  exit 0
fi
echo "lint: $total findings ($layout in layout, $tidy from clang-tidy, $shell from shellcheck; $tools)"
exit 1
