#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), both at once:
#   tools/fuzz.sh [SECONDS]
# The corpora start from the game's own sound files and the seeds in tests/fuzz/seeds/, and grow
# in build-fuzz/corpus/; a finding is written to build-fuzz/ as crash-*, leak-* or timeout-* and
# makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
tools/install-deps.sh fuzz
# A screen reader reads every line printed: the build's output goes to a log, named only when
# the build fails.
mkdir -p build-fuzz
log=build-fuzz/build.log
{
  CXX=clang++ cmake -S . -B build-fuzz -DGBE_BUILD_FUZZERS=ON -DGBE_BUILD_TESTS=OFF &&
    cmake --build build-fuzz -j "$(nproc)" --target bank_fuzz cue_fuzz gbe_sounds
} >"$log" 2>&1 || {
  echo "Building the fuzz targets failed. Everything it printed is in $log" >&2
  if [ ! -t 2 ]; then tail -n 60 "$log" >&2; fi
  exit 1
}

game=build-fuzz/guess-by-ear
mkdir -p build-fuzz/corpus/bank build-fuzz/corpus/cue
cp "$game"/Numbers.fsb tests/fuzz/seeds/bank/* build-fuzz/corpus/bank/
cp "$game"/*.wav assets/words/*.wav build-fuzz/corpus/cue/

export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
pids=()
for name in bank cue; do
  # A sound file larger than the largest seed tells us nothing new; a second per input is
  # already far too slow for a file the game must read in a blink.
  (cd build-fuzz && exec tests/fuzz/"${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix=./"${name}-" corpus/"$name") \
    >"build-fuzz/fuzz-$name.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  name=$([ "$i" -eq 0 ] && echo bank || echo cue)
  if wait "${pids[$i]}"; then
    echo "fuzz $name: $(grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "build-fuzz/fuzz-$name.log" | tr '\n' ' ')"
  else
    echo "fuzz $name: FAILED, see build-fuzz/fuzz-$name.log" >&2
    tail -n 60 "build-fuzz/fuzz-$name.log" >&2
    status=1
  fi
done
exit "$status"
